// The registry: the catalog's order and the 17 tools offered at the start, the schema of every parameter kind, the
// unknown and locked answers, unlocking through enable_tool at the tool's catalog place, the tool list compared with
// the checked-in lists, and the two log lines of a call.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "App/VoiceTools/VoiceToolRegistry.h"
#include "TestSupport/ScratchDefaults.h"
#include "VoiceToolsTestSupport.h"

using namespace orvek::VoiceToolHandlers;
using namespace orvek;

namespace {

// Drives a registry through its public calls and checks which tools it offers, how it describes
// them and what calling them answers. A registry starts with the tools in kStartTools; those in
// kLongTail can be called only after enable or the enable_tool tool has unlocked them, and each
// unlocking fires onToolsChanged, which the fixture counts. Both name lists are compared by
// position with what the registry reports, so their order matters. The larger expected values are
// read from JSON files below ORVEK_SOURCE_DIR, or below the working directory when that is not
// set.
boost::json::value resourceJSON(const std::string& name) {
  const char* root = std::getenv("ORVEK_SOURCE_DIR");
  const std::string path = std::string(root ? root : ".") + "/App/VoiceTools/tests/resources/" + name;
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // Opening a missing file does not throw, it only leaves the text empty. This check reports the
  // path before the parser fails on the empty text.
  EXPECT_FALSE(text.str().empty()) << "missing " << path << "; set ORVEK_SOURCE_DIR";
  return boost::json::parse(text.str());
}

// Keeps the order it is given, so comparing with a plain list checks each tool's place as well as
// its name.
std::vector<std::string> registeredNames(const std::vector<const VoiceTool*>& tools) {
  std::vector<std::string> out;
  for (const auto* t : tools) out.push_back(t->name);
  return out;
}

// In catalog order, with enable_tool last at index 16. A tool added here also changes the counts
// 17 and 30 and the fixed index in the tests below.
const std::vector<std::string> kStartTools = {
    "list_vms",        "get_vm",           "list_recent_conversations", "list_attention_conversations",
    "get_recent_messages", "start_conversation", "list_models",         "send_message",
    "create_vm",       "list_known_tags",  "archive_conversation",      "search",
    "refresh_vms",     "end_call",         "pull_recent_events",        "unarchive_conversation",
    "enable_tool"};

// The 13 locked tools in catalog order; with the 17 above they make up the catalog of 30.
const std::vector<std::string> kLongTail = {
    "change_voice",  "change_speed",   "get_preferences", "set_preferences",     "provide_feedback",
    "lookup_docs",   "set_vm_emoji",   "set_vm_comment",  "add_vm_tags",         "remove_vm_tags",
    "rename_conversation", "upgrade_drevan", "distill_conversation"};

class VoiceToolRegistryTest : public voicetest::VoiceToolsFixture {
 protected:
  // One VM named box exists before each test, so a call that names box has a VM to refer to.
  void SetUp() override { setVMs({{.name = "box"}}); }

  std::shared_ptr<VoiceToolRegistry> makeRegistry() {
    VoiceContext context;
    // The context and the services get plain pointers to members of the fixture, so a registry
    // must not be used after the test that made it.
    context.api = &api;
    context.syncEngine = &engine;
    VoiceToolRegistry::Services services;
    services.log = log.sink();
    services.defaults = &scratch.defaults();
    services.addresses = {.supportEmail = "support@orvek.example", .docsHost = "orvek.example"};
    auto registry = VoiceToolRegistry::make(std::move(context), std::move(services));
    // Attached after the registry is made, so toolsChanged counts only what a test does with the
    // finished registry.
    registry->onToolsChanged = [this] { ++toolsChanged; };
    return registry;
  }
  std::string callText(VoiceToolRegistry& registry, const std::string& name, const char* arguments) {
    return run(registry.call(name, args(arguments)));
  }

  testsupport::ScratchDefaults scratch;
  int toolsChanged = 0;
};

}  // namespace

TEST_F(VoiceToolRegistryTest, StartsWithTheCoreToolsAndEnableTool) {
  auto registry = makeRegistry();
  EXPECT_EQ(registeredNames(registry->activeTools()), kStartTools);
  EXPECT_EQ(registeredNames(registry->longTailTools()), kLongTail);
  ASSERT_EQ(registry->catalog().size(), 30u);
  std::set<std::string> unique;
  for (const auto& tool : registry->catalog()) {
    unique.insert(tool.name);
    // Comparing the two conditions checks both directions: a core tool must have no hint, and a
    // tool of another category must have one.
    EXPECT_EQ(tool.enableHint.empty(), tool.category == VoiceTool::Category::core) << tool.name;
  }
  // A set drops repeats, so 30 names here mean that no two tools share one. call and enable find a
  // tool by its name alone.
  EXPECT_EQ(unique.size(), 30u);
  EXPECT_EQ(registry->toolsJSON().size(), 17u);
  EXPECT_TRUE(registry->enabledLongTail().empty());
}

TEST_F(VoiceToolRegistryTest, ToolListsMatchTheCheckedInLists) {
  auto registry = makeRegistry();
  const auto start = resourceJSON("voice-tools-start.json").as_array();
  auto compare = [](const boost::json::array& actual, const boost::json::array& expected) {
    // Inside a lambda ASSERT leaves only the lambda, so the test itself goes on. It keeps the loop
    // from reading past the end of the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
      // Boost.JSON objects are equal whatever the order of their keys, so only the order of the
      // tools and of arrays inside them counts.
      EXPECT_EQ(actual[i], expected[i]) << "tool " << i << ":\n"
                                        << boost::json::serialize(actual[i]) << "\n"
                                        << boost::json::serialize(expected[i]);
    }
  };
  // This comparison has to come before the loop, because unlocking a tool changes what toolsJSON
  // returns.
  compare(registry->toolsJSON(), start);
  for (const auto& name : kLongTail) ASSERT_NE(registry->enable(name), nullptr) << name;
  compare(registry->toolsJSON(), resourceJSON("voice-tools-all.json").as_array());
  EXPECT_EQ(toolsChanged, 13);
}

TEST_F(VoiceToolRegistryTest, EveryParameterKindHasItsSchema) {
  struct Case {
    Prop prop;
    const char* schema;
  };
  // Limits and defaults appear in the schema only for the kinds that take them. A triFilter is a
  // string enum whose three words are fixed, so the caller chooses just the default and the
  // description.
  const Case cases[] = {
      {Prop::string("A."), R"({"type":"string","description":"A."})"},
      {Prop::stringOpt("A."), R"({"type":"string","description":"A."})"},
      {Prop::integer(5, 1, 25, "N."), R"({"type":"integer","minimum":1,"maximum":25,"default":5,"description":"N."})"},
      {Prop::number(0.25, 1.5, "S."), R"({"type":"number","minimum":0.25,"maximum":1.5,"description":"S."})"},
      {Prop::boolean(false, "B."), R"({"type":"boolean","default":false,"description":"B."})"},
      {Prop::enumProp({"b", "a"}, "a", "E."), R"({"type":"string","enum":["b","a"],"default":"a","description":"E."})"},
      {Prop::stringArray("L."), R"({"type":"array","items":{"type":"string"},"description":"L."})"},
      {Prop::triFilter("no", "T."),
       R"({"type":"string","enum":["any","yes","no"],"default":"no","description":"T."})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(boost::json::value(c.prop.jsonSchema()), boost::json::parse(c.schema)) << c.schema;
  }
  // Being optional leaves no trace in a parameter's own schema; it shows only in the "required"
  // list of the enclosing object.
  EXPECT_EQ(Prop::stringOpt("Same.").jsonSchema(), Prop::string("Same.").jsonSchema());

  // With nothing required the "required" key is left out and not written as an empty array. The
  // checks on single tools below depend on that.
  EXPECT_EQ(boost::json::value(Prop::objectSchema({}, {})),
            boost::json::parse(R"({"type":"object","properties":{},"additionalProperties":false})"));
  // a is made with stringOpt and is required all the same, because the list passed in decides.
  // Arrays compare in order, so b must stay before a.
  const auto schema = Prop::objectSchema({{"b", Prop::string("B.")}, {"a", Prop::stringOpt("A.")}}, {"b", "a"});
  EXPECT_EQ(schema.at("required"), boost::json::parse(R"(["b","a"])"));
  EXPECT_EQ(schema.at("properties").as_object().size(), 2u);

  auto registry = makeRegistry();
  for (const auto& tool : registry->catalog()) {
    // These four tools take no arguments at all, so their schema must equal the empty one.
    if (tool.name == "list_known_tags" || tool.name == "refresh_vms" || tool.name == "pull_recent_events" ||
        tool.name == "get_preferences") {
      EXPECT_EQ(boost::json::value(tool.parameters), boost::json::value(Prop::objectSchema({}, {}))) << tool.name;
    }
    // These can be called with an empty object, which shows as a missing "required" key.
    const bool optionalOnly = tool.name == "list_vms" || tool.name == "list_attention_conversations" ||
                              tool.name == "end_call" || tool.name == "enable_tool";
    if (optionalOnly) {
      EXPECT_FALSE(tool.parameters.contains("required")) << tool.name;
    }
  }
}

TEST_F(VoiceToolRegistryTest, UnknownAndLockedNamesRunNothing) {
  auto registry = makeRegistry();
  struct Case {
    const char* name;
    const char* answer;
  };
  // Names are matched exactly, so a different case makes a tool unknown and not locked. The locked
  // answer spells out the enable_tool call that unlocks it, so the model can recover on its own.
  const Case cases[] = {
      {"no_such_tool", R"({"error":"unknown tool: no_such_tool"})"},
      {"", R"({"error":"unknown tool: "})"},
      {"Set_VM_Emoji", R"({"error":"unknown tool: Set_VM_Emoji"})"},
      {"set_vm_emoji",
       R"({"error":"tool 'set_vm_emoji' is locked; call enable_tool(name: \"set_vm_emoji\") first"})"},
  };
  // Taken before the loop, so the comparison afterwards concerns only requests made by these
  // calls.
  const auto requests = server.requests().size();
  for (const auto& c : cases) {
    EXPECT_EQ(callText(*registry, c.name, R"({"vm_name":"box","emoji":"x"})"), c.answer) << c.name;
  }
  EXPECT_EQ(server.requests().size(), requests);  // the locked emoji tool sent nothing
  EXPECT_EQ(log.count("tools", ""), 0u);          // and neither answer wrote a line
}

TEST_F(VoiceToolRegistryTest, EnablingPlacesTheToolAtItsCatalogPosition) {
  auto registry = makeRegistry();
  // enable returns null both for a name it does not know and for a tool that is offered from the
  // start. Neither is recorded as enabled or reported as a change.
  EXPECT_EQ(registry->enable("list_vms"), nullptr);
  EXPECT_EQ(registry->enable("enable_tool"), nullptr);
  EXPECT_EQ(registry->enable("nothing"), nullptr);
  EXPECT_TRUE(registry->enabledLongTail().empty());
  EXPECT_EQ(toolsChanged, 0);

  // Unlocked against the catalog order, set_vm_comment first. The list expected below still has
  // change_voice ahead of it, so the catalog decides the place and not the time of unlocking.
  ASSERT_NE(registry->enable("set_vm_comment"), nullptr);
  ASSERT_NE(registry->enable("change_voice"), nullptr);
  EXPECT_EQ(toolsChanged, 2);
  EXPECT_EQ(registry->enable("change_voice")->name, "change_voice");  // again: same tool, no second notice
  EXPECT_EQ(toolsChanged, 2);

  auto expected = kStartTools;
  expected.insert(expected.end(), {"change_voice", "set_vm_comment"});
  EXPECT_EQ(registeredNames(registry->activeTools()), expected);
  // The JSON list follows the same order, so its last entry is set_vm_comment although
  // change_voice was unlocked later.
  EXPECT_EQ(registry->toolsJSON().back().at("name"), "set_vm_comment");
}

TEST_F(VoiceToolRegistryTest, EnableToolListsAndUnlocks) {
  auto registry = makeRegistry();
  const auto listing = resourceJSON("enable-tool-listing.json");
  // A name that is missing, empty, blank or not a string asks for the listing and is not treated
  // as an error.
  for (const char* arguments : {R"({})", R"({"name":""})", R"({"name":"   "})", R"({"name":7})"}) {
    EXPECT_EQ(boost::json::parse(callText(*registry, "enable_tool", arguments)), listing) << arguments;
  }

  // A tool offered from the start gets the same answer as an unknown one, and a wrong case is not
  // forgiven.
  for (const char* arguments : {R"({"name":"list_vms"})", R"({"name":"enable_tool"})", R"({"name":"Set_vm_emoji"})"}) {
    const auto answer = call(registry->call("enable_tool", args(arguments)));
    const std::string name = boost::json::parse(arguments).at("name").as_string().c_str();
    EXPECT_EQ(answer, boost::json::parse(R"({"error":"no long-tail tool named ')" + name + R"('"})"));
  }
  EXPECT_EQ(toolsChanged, 0);

  // The name is trimmed before the lookup: the leading space and the line feed, which JSON decodes
  // from the escape, do not matter.
  const auto unlocked = call(registry->call("enable_tool", args(R"({"name":" set_vm_emoji\n"})")));
  EXPECT_EQ(unlocked.at("ok"), true);
  EXPECT_EQ(unlocked.at("enabled"), "set_vm_emoji");
  EXPECT_EQ(unlocked.at("note"), "Tool is now callable. The full description above tells you how to hold it.");
  const auto& tools = registry->toolsJSON();
  // The only unlocked tool stands last in the list. The answer carries the same description as
  // that entry.
  EXPECT_EQ(unlocked.at("description"), tools.back().at("description"));
  EXPECT_EQ(toolsChanged, 1);
  EXPECT_EQ(callText(*registry, "enable_tool", R"({"name":"set_vm_emoji"})"), lastText);
  // Unlocking the same tool again does not report a second change.
  EXPECT_EQ(toolsChanged, 1);

  const auto after = call(registry->call("enable_tool", args("{}")));
  // The listing keeps tools that are already unlocked and marks them, so the flag must be true for
  // set_vm_emoji and false for the others.
  for (const auto& entry : after.at("tools").as_array()) {
    EXPECT_EQ(entry.at("enabled").as_bool(), entry.at("name") == "set_vm_emoji") << entry;
  }
}

TEST_F(VoiceToolRegistryTest, LateToolsAnswerThatTheRegistryIsGone) {
  auto registry = makeRegistry();
  // A copy, not a reference: the tool and its handler have to outlive the registry for the last
  // check, where a reference would dangle.
  const auto enableTool = registry->catalog()[16];
  // Guards the fixed index, so a changed catalog order fails here and not with a confusing answer
  // further down.
  ASSERT_EQ(enableTool.name, "enable_tool");
  std::weak_ptr<VoiceToolRegistry> weak = registry;
  registry.reset();
  EXPECT_TRUE(weak.expired());  // the tools' own closures do not keep it alive
  // The handler notices that its registry is gone and answers with an error, without reaching into
  // the destroyed object.
  EXPECT_EQ(run(enableTool.handler(args("{}"))), R"({"error":"registry gone"})");
}

TEST_F(VoiceToolRegistryTest, ACallIsLoggedBeforeAndAfter) {
  auto registry = makeRegistry();
  // get_preferences is a long-tail tool, so without this the call would give the locked answer and
  // write no log lines.
  registry->enable("get_preferences");
  const std::string answer = callText(*registry, "get_preferences", R"({"x":[1,"a"]})");
  EXPECT_EQ(answer, R"({"empty":true,"preferences":""})");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].text, R"(call get_preferences args={"x":[1,"a"]})");
  // The arguments are logged in full, but of the answer only its size in bytes: 31 for the text
  // above.
  EXPECT_EQ(log.lines[1].text, "result get_preferences bytes=" + std::to_string(answer.size()));
  for (const auto& line : log.lines) {
    EXPECT_EQ(line.provider, "tools");
    EXPECT_EQ(line.level, VoiceLogLevel::info);
  }
}

TEST_F(VoiceToolRegistryTest, AccountToolsWithoutAnAccountAnswerSo) {
  VoiceContext context;  // no client, no engine
  auto registry = VoiceToolRegistry::make(std::move(context), {.log = log.sink(), .defaults = &scratch.defaults()});
  // list_vms needs an account and says so. pull_recent_events needs only the event bus, and a
  // missing one counts as an empty queue, so it answers as usual.
  EXPECT_EQ(run(registry->call("list_vms", {})), R"({"error":"no signed-in account"})");
  EXPECT_EQ(run(registry->call("pull_recent_events", {})), R"({"count":0,"events":[]})");
}
