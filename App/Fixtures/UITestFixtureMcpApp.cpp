// MCP app fixture: the counter server that an "mcpapp" transcript record shows. The server answers its view
// resource, the view's tool call and its resource read under "/api/mcp/servers/counter/", and refuses every request
// that does not name the server instance the record was made for.

#include <cstdint>
#include <limits>

#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"

namespace orvek {
namespace {

namespace json = boost::json;

// The trailing slash is part of the prefix, so what follows it is the bare action name.
constexpr std::string_view kCounterPrefix = "/api/mcp/servers/counter/";
// Written into the transcript record and compared with each request under the prefix; if the two
// uses differed, the view from the record would be refused with 409.
constexpr std::string_view kCounterServerID = "fixture-counter-1";
// The same URI appears in the tool's metadata, in the record and in the "app" answer, so they all
// point to one view.
constexpr std::string_view kCounterResource = "ui://counter/view";

// The counter view: a small page that speaks JSON-RPC 2.0 to its hosting frame through window messages.
constexpr std::string_view kCounterViewHTML = R"HTML(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<style>
body{margin:0;padding:14px;font-family:var(--font-sans,sans-serif);font-size:var(--font-text-md-size,16px);color:var(--color-text-primary,#000);background:var(--color-background-primary,#fff)}
#count{font-size:var(--font-heading-xl-size,24px);font-weight:var(--font-weight-semibold,600);margin:6px 0 10px}
#status, #log{font-size:var(--font-text-sm-size,14px);color:var(--color-text-secondary,#666)}
.row{display:flex;flex-wrap:wrap;gap:8px}
button{font:inherit;font-size:var(--font-text-sm-size,14px);padding:6px 12px;border-radius:var(--border-radius-lg,8px);border:1px solid var(--color-border-primary,#ccc);background:var(--color-background-secondary,#eee);color:var(--color-text-primary,#000)}
#inc{background:var(--color-ring-primary,#07f);color:#fff;border-color:transparent}
#log{margin-top:10px;white-space:pre-wrap}
</style>
</head>
<body>
<div id="status">Connecting…</div>
<div id="count">–</div>
<div class="row">
  <button id="inc">Increment</button>
  <button id="tell">Tell the agent</button>
  <button id="link">Open docs</button>
  <button id="save">Save</button>
  <button id="full">Full screen</button>
</div>
<div id="log"></div>
<script>
(function(){
  var nextId=1;
  var count=0;
  var mode="inline";
  var waiting={};
  var $=function(id){return document.getElementById(id);};
function call(method,params){
var id=nextId++;
window.parent.postMessage({jsonrpc:"2.0",id:id,method:method,params:params},"*");
return new Promise(function(resolve,reject){waiting[id]={resolve:resolve,reject:reject};});
}
function notify(method,params){
window.parent.postMessage({jsonrpc:"2.0",method:method,params:params},"*");
}
function log(text){$("log").textContent=text;}
function failed(word){
return function(error){log(word+" failed: "+(error&&error.message?error.message:error));};
}
function applyContext(c){
if(!c) return;
var vars=c.styles&&c.styles.variables;
if(vars){
Object.keys(vars).forEach(function(name){
document.documentElement.style.setProperty(name,vars[name]);
});
}
if(c.theme) document.documentElement.setAttribute("data-theme",c.theme);
if(c.displayMode){
mode=c.displayMode;
$("full").textContent=mode==="fullscreen"?"Exit full screen":"Full screen";
}
}
function showResult(r){
var content=r&&r.structuredContent;
count=content&&typeof content.count==="number"?content.count:0;
$("count").textContent="Counter at "+count;
call("ui/update-model-context",{
content:[{type:"text",text:"The counter view shows "+count+"."}]
});
}
window.addEventListener("message",function(event){
if(event.source!==window.parent) return;
var m=event.data||{};
if(m.id!==undefined&&!m.method){
var entry=waiting[m.id];
if(!entry) return;
delete waiting[m.id];
if(m.error) entry.reject(new Error(m.error.message));
else entry.resolve(m.result);
return;
}
if(m.method==="ui/notifications/tool-result") showResult(m.params);
if(m.method==="ui/notifications/host-context-changed") applyContext(m.params);
});
$("inc").onclick=function(){
call("tools/call",{name:"increment",arguments:{count:count}})
.then(showResult,failed("increment"));
};
$("tell").onclick=function(){
call("ui/message",{role:"user",content:[{type:"text",text:"The counter is at "+count+"."}]})
  .then(function(r){log("message: "+JSON.stringify(r));},failed("message"));
};
$("link").onclick=function(){
call("ui/open-link",{url:"https://fixture.orvek.invalid/docs"})
  .then(function(r){log("open: "+JSON.stringify(r));},failed("open"));
};
$("save").onclick=function(){
call("ui/download-file",{contents:[{type:"resource",resource:{
uri:"file:///counter.txt",mimeType:"text/plain",text:"Counter at "+count+"\n"}}]})
  .then(function(r){log("save: "+JSON.stringify(r));},failed("save"));
};
$("full").onclick=function(){
call("ui/request-display-mode",{mode:mode==="fullscreen"?"inline":"fullscreen"})
  .then(function(r){applyContext({displayMode:r&&r.mode});},failed("display mode"));
};
call("ui/initialize",{
protocolVersion:"2026-01-26",
appInfo:{name:"fixture-counter",version:"1"},
appCapabilities:{availableDisplayModes:["inline","fullscreen"]}
}).then(function(result){
applyContext(result.hostContext);
var context=result.hostContext||{};
$("status").textContent="Connected to "+(result.hostInfo&&result.hostInfo.name)+" · " +
context.theme+" · "+context.platform;
notify("ui/notifications/initialized",{});
var sendSize=function(){
notify("ui/notifications/size-changed",{height:Math.ceil(document.body.getBoundingClientRect().height)});
};
sendSize();
new ResizeObserver(sendSize).observe(document.body);
},failed("initialize"));
})();
</script>
</body>
</html>)HTML";

// The "_meta" entry links the tool to the resource that draws its result. The schema asks for an
// object and names no properties.
json::object counterTool() {
  return json::object{{"name", "show_counter"},
                      {"description", "Shows a counter"},
                      {"inputSchema", json::object{{"type", "object"}}},
                      {"_meta", json::object{{"ui", json::object{{"resourceUri", fixture::jsonString(kCounterResource)}}}}}};
}

// Carries the count twice: for 4, the text "Counter at 4" and the number 4 under
// "structuredContent". The page reads the number and shows 0 if it is missing or not a number, so
// both parts must come from the same value.
json::object counterResult(std::int64_t count) {
  return json::object{
      {"content", json::array{json::object{{"type", "text"}, {"text", fixture::jsonString("Counter at " + std::to_string(count))}}}},
      {"structuredContent", json::object{{"count", count}}}};
}

// For successful answers, with a fixed status of 200; refusals go through mcpText with their own
// status.
UITestFixtureData::McpAnswer mcpJSON(const json::value& value) {
  return {200, fixture::writeSorted(value), "application/json"};
}

UITestFixtureData::McpAnswer mcpText(int status, std::string text) {
  return {status, std::move(text), "text/plain"};
}

// The count a tool call carries: an integral number in "arguments"."count", else 0.
std::int64_t argumentCount(const json::object& call) {
  const auto* arguments = call.if_contains("arguments");
  // Absent arguments, or arguments that are not an object, count as 0, so the tool call still
  // succeeds and answers 1.
  if (!arguments || !arguments->is_object()) return 0;
  const auto* count = arguments->get_object().if_contains("count");
  if (!count) return 0;
  // Boost.JSON keeps numbers in three kinds, so each is handled: a parsed 3 is a signed integer,
  // 9223372036854775808 is one too large for that and becomes unsigned, and 3.0 is a double.
  if (count->is_int64()) return count->get_int64();
  if (count->is_uint64()) {
    const auto value = count->get_uint64();
    // Values beyond the signed range are cut to its maximum, which mcpAppResponse then leaves as
    // it is.
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(value);
  }
  // A count of 3.0 is taken as 3, while 2.5 differs from its truncated 2 and falls through to 0.
  if (count->is_double()) {
    const double value = count->get_double();
    if (value == static_cast<double>(static_cast<std::int64_t>(value)) && value > -9.2e18 && value < 9.2e18) {
      return static_cast<std::int64_t>(value);
    }
  }
  // Reached by strings, booleans, null and fractional numbers, which are treated like a missing
  // count.
  return 0;
}

}  // namespace

// The view refers to a constant literal, so it stays valid for the whole run of the program.
std::string_view UITestFixtureData::mcpCounterViewHTML() { return kCounterViewHTML; }

// Starts from an agent text message with empty text, to get the common fields, and then overwrites
// those that make it an app record.
UITestFixtureData::Record UITestFixtureData::mcpAppMessage(std::string_view conversationID, std::int64_t sequenceID) {
  auto record = textMessage(conversationID, sequenceID, "agent", "");
  record["type"] = "mcpapp";
  record["llm_data"] = nullptr;
  // The data is a string holding serialized JSON, not a nested object, so a reader has to parse it
  // a second time. It holds what is needed to show the view without asking the server for the tool
  // again: the definition, the arguments and the first result.
  record["user_data"] = fixture::jsonString(fixture::writeSorted(json::object{
      {"server", "counter"},
      {"server_id", fixture::jsonString(kCounterServerID)},
      {"resource", fixture::jsonString(kCounterResource)},
      {"tool", counterTool()},
      {"arguments", json::object{{"start", 1}}},
      {"result", counterResult(1)}}));
  // The record doesn't close the agent's turn, so a transcript that needs a finished turn must
  // have another record after it.
  record["end_of_turn"] = false;
  return record;
}

// Returns nullopt only for paths outside the counter prefix, which leaves the request to the
// caller. Under the prefix there is an answer in each case, refusals included.
std::optional<UITestFixtureData::McpAnswer> UITestFixtureData::mcpAppResponse(
    std::string_view method, std::string_view path, const std::vector<std::pair<std::string, std::string>>& query,
    const QByteArray& body, const std::optional<std::string>& serverID) {
  if (!path.starts_with(kCounterPrefix)) return std::nullopt;
  // Tested before the action, so a request with a missing or different id gets 409 even if its
  // action doesn't exist.
  if (!serverID || *serverID != kCounterServerID) {
    return mcpText(409, "MCP server \"counter\" has changed since this view was shown\n");
  }
  // "/api/mcp/servers/counter/app" leaves "app". The comparisons below are exact, so "app/" ends
  // in the 404.
  const std::string_view action = path.substr(kCounterPrefix.size());
  if (method == "GET" && action == "app") {
    // The policy blocks loads by default and admits inline script, inline style and data images.
    // The page keeps its script and styles inline for this reason; an external file added to it
    // would not load under this policy.
    return mcpJSON(json::object{{"uri", fixture::jsonString(kCounterResource)},
                                   {"html", fixture::jsonString(kCounterViewHTML)},
                                   {"csp", json::object{}},
                                   {"policy", "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:"},
                                   {"permissions", json::object{}}});
  }
  if (method == "POST" && action == "app-call") {
    const auto call = jsonObject(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    // A body that is no JSON object leaves this null and so gets the same 403 as a missing or
    // unknown tool. "show_counter" is refused too: views may call "increment" alone.
    const auto* tool = call ? call->if_contains("tool") : nullptr;
    if (!tool || !tool->is_string() || tool->get_string() != "increment") {
      return mcpText(403, "counter has no tool for views\n");
    }
    // Dereferencing the call is valid here because a tool was found in it, which requires a parsed
    // object.
    const auto count = argumentCount(*call);
    // The largest count stays where it is instead of wrapping round.
    const auto next = count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
    // The server keeps no count of its own. The view sends the number it shows and displays the
    // one returned, so 4 gives 5, and repeating the same request gives 5 again.
    return mcpJSON(counterResult(next));
  }
  if (method == "GET" && action == "resource") {
    // The first "uri" parameter wins and is echoed back as given, without being compared with the
    // counter's resource. With no such parameter the answer carries an empty URI and still has
    // status 200.
    std::string uri;
    for (const auto& [name, value] : query) {
      if (name == "uri") {
        uri = value;
        break;
      }
    }
    return mcpJSON(json::object{
        {"contents", json::array{json::object{{"uri", fixture::jsonString(uri)}, {"text", "fixture resource"}}}}});
  }
  // Also reached by a known action with the wrong method, such as GET on "app-call".
  return mcpText(404, "404 page not found\n");
}

namespace fixturehandoffs {

// Converts the answer to the form the canned responses use, turning the text body into bytes. The
// nullopt is passed on unchanged, so "not a counter path" stays distinct from a refusal.
std::optional<CannedAnswer> mcpAppResponse(std::string_view method, std::string_view path,
                                           const std::vector<std::pair<std::string, std::string>>& query,
                                           const QByteArray& body, const std::optional<std::string>& serverID) {
  auto answer = UITestFixtureData::mcpAppResponse(method, path, query, body, serverID);
  if (!answer) return std::nullopt;
  return CannedAnswer{answer->status, fixture::bytes(answer->body), answer->contentType};
}

}  // namespace fixturehandoffs
}  // namespace orvek
