// The VM list read straight from its text against the same text parsed and decoded from the tree: the same
// records, or the same error (kind, coding path and text), for every body.

#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/VM.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using DrevanWire::APIWireDecoding;
using DrevanWire::VMListResponse;
using platform::JsonError;

struct Outcome {
  std::optional<VMListResponse> reply;
  std::optional<JsonError::Kind> kind;
  std::string path;
  std::string message;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string describe(const Outcome& o) {
  if (o.reply) return "a reply of " + std::to_string(o.reply->vms.size()) + " own VMs";
  return "error " + std::to_string(static_cast<int>(*o.kind)) + " at \"" + o.path + "\": " + o.message;
}

template <class Decode>
Outcome outcomeOf(Decode decode) {
  Outcome o;
  try {
    o.reply = decode();
  } catch (const JsonError& e) {
    o.kind = e.kind();
    o.path = e.codingPath();
    o.message = e.what();
  }
  return o;
}

Outcome fromTree(std::string_view text) {
  return outcomeOf([&] {
    const auto tree = platform::parseJson(text);
    return platform::decodeJsonValue<VMListResponse>(tree, APIWireDecoding::wireOptions());
  });
}

Outcome fromText(std::string_view text) {
  const Outcome direct = outcomeOf([&] {
    VMListResponse reply;
    decodeJsonText(text, APIWireDecoding::wireOptions(), reply);
    return reply;
  });
  // The wire decoder's entry point reads the list the same way.
  EXPECT_EQ(outcomeOf([&] { return APIWireDecoding::decode<VMListResponse>(text); }), direct);
  return direct;
}

Outcome expectSame(std::string_view text) {
  const Outcome tree = fromTree(text);
  const Outcome streamed = fromText(text);
  EXPECT_EQ(streamed, tree) << "body: " << text << "\n tree: " << describe(tree) << "\n text: " << describe(streamed);
  return tree;
}

// A reply with every member in use, keys in byte order as the service writes them.
const std::string kFullReply = R"({"shared_vms":[{"access":{"admin":false,"shell":true,"web":true},)"
                               R"("comment":"Team staging","display_tags":["shared"],"drevan_url":"https:\/\/s.example\/drevan",)"
                               R"("emoji":"\ud83d\udc19","https_url":"https://s.example","owner_email":"t@example.com",)"
                               R"("status":"running","terminal_url":"https://s.example/xterm","vm_name":"shared-root"}],)"
                               R"("team_shared_vms":[{"vm_name":"ts","access":{"web":true}}],"team_vms":[],)"
                               R"("vms":[{"created_at":"2025-01-02T03:04:05Z","creator_email":"a@example.com",)"
                               R"("drevan_url":"https://a.example/drevan","emoji":"\ud83c\udd70\ufe0f","https_url":"https://a.example",)"
                               R"("image":"ubuntu-22.04","region":"iad","region_display":"Washington, DC",)"
                               R"("ssh_dest":"a.example","status":"running","tags":["fixture","b\u00e9ta"],"vm_name":"alpha"},)"
                               R"({"vm_name":"beta","created_at":"yesterday","tags":null,"display_tags":["d"]}]})";

TEST(VMListDecoding, SameRecordsAsTheTree) {
  const std::string bodies[] = {
      "{}",
      R"({"vms":[]})",
      R"({"vms":null,"team_vms":null,"shared_vms":null,"team_shared_vms":null})",
      R"({"team_vms":[{"vm_name":"t"}]})",
      // Every optional member null, the defaulted ones null or missing.
      R"({"vms":[{"vm_name":"a","ssh_dest":null,"status":null,"region":null,"https_url":null,"drevan_url":null,)"
      R"("image":null,"tags":null,"region_display":null,"creator_email":null,"comment":null,"emoji":null,)"
      R"("owner_email":null,"access":null,"created_at":null,"display_tags":null}]})",
      R"({"vms":[{"vm_name":"a","access":{}},{"vm_name":"b","access":{"web":null,"shell":true,"admin":null}}]})",
      // Unknown keys of every kind, nested deeply, at every level.
      R"({"extra":{"a":[1,2.5,{"b":[null,true,"x"]}],"c":-1e-400},"vms":[{"vm_name":"a","x":[[[[{}]]]],)"
      R"("access":{"web":true,"root":{"k":[1]}},"tags":["t"],"y":{"vm_name":5}}],"z":"\u0000"})",
      // A key given twice counts with its last value, also when the first was wrong or the last is null.
      R"({"vms":[{"vm_name":5,"vm_name":"a","status":"x","status":null,"tags":[1],"tags":["ok"],)"
      R"("access":"no","access":{"shell":false,"shell":true}}]})",
      R"({"vms":[{"vm_name":"first","vm_name":"second","status":"a","status":"b","created_at":"x",)"
      R"("created_at":"2025-01-02T03:04:05Z","tags":["a"],"tags":["b","c"]}]})",
      R"({"vms":[{"vm_name":"dropped"}],"vms":[{"vm_name":"kept"}],"shared_vms":7,"shared_vms":[]})",
      R"({"vms":[{"vm_name":"a","drevan_url":"x","drevan_url":null,"created_at":"2025-01-02T03:04:05Z","created_at":null}]})",
      // Escapes and text that spans several parts of the parser's buffer.
      R"({"vms":[{"vm_name":"a\"b\\c\/d\n\t\u00e9\ud83d\ude00","comment":")" + std::string(5000, 'x') +
          R"(\u0041"}]})",
      // Numbers of every size where nothing reads them.
      R"({"n":[18446744073709551616,-9223372036854775809,1e308,1e-400,0e808,123456789012345678901234567890],"vms":[]})",
  };
  for (const auto& body : bodies) expectSame(body);
  expectSame(kFullReply);

  const auto reply = APIWireDecoding::decode<VMListResponse>(kFullReply);
  ASSERT_EQ(reply.vms.size(), 2u);
  EXPECT_EQ(reply.vms[0].tags, (std::vector<std::string>{"fixture", "b\xc3\xa9ta"}));
  EXPECT_EQ(reply.vms[1].tags, std::vector<std::string>{"d"});
  EXPECT_EQ(reply.sharedVMs.at(0).shareKind, DrevanWire::VMShareKind::direct);
  EXPECT_EQ(reply.sharedVMs[0].drevanURL, "https://s.example/drevan");
  EXPECT_EQ(reply.teamSharedVMs.at(0).access, (DrevanWire::VMAccess{true, false, false}));
  EXPECT_TRUE(reply.teamVMs && reply.teamVMs->empty());
}

// Long lists, which are given room ahead by the bytes their first records took.
TEST(VMListDecoding, LongListsReadAsTheTree) {
  auto list = [](std::string_view key, int count, std::string_view extra) {
    std::string text = "\"" + std::string(key) + "\":[";
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += R"({"vm_name":"vm-)" + std::to_string(i) + R"(","status":"running","tags":["t)" + std::to_string(i % 7) +
              R"("],"v\u006d_name":"escaped-key-)" + std::to_string(i) + "\"" + std::string(extra) + "}";
    }
    return text + "]";
  };
  const std::string bodies[] = {
      "{" + list("shared_vms", 3, "") + "," + list("vms", 700, "") + "}",
      "{" + list("vms", 300, "") + "," + list("team_vms", 900, R"(,"comment":"a longer record than the first ones")") +
          "," + list("team_shared_vms", 70, "") + "}",
      // Short records and then a long text the list does not hold: the room stays bounded by the text.
      "{" + list("vms", 100, "") + R"(,"padding":")" + std::string(1'000'000, 'p') + "\"}",
  };
  for (const auto& body : bodies) expectSame(body);
  const auto padded = APIWireDecoding::decode<VMListResponse>(bodies[2]);
  EXPECT_EQ(padded.vms.size(), 100u);
  EXPECT_EQ(padded.vms[99].vmName, "escaped-key-99");
  EXPECT_LE(padded.vms.capacity() * sizeof(DrevanWire::VM), 2 * bodies[2].size() + 100 * sizeof(DrevanWire::VM));
}

TEST(VMListDecoding, SameErrorsAsTheTree) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const std::string deepButAllowed = std::string(500, '[') + std::string(500, ']');
  const std::string bodies[] = {
      // Not JSON, wherever it breaks; a syntax error wins over any error before it.
      "", " ", "{", "{\"vms\":[", "{\"vms\":[{\"vm_name\":\"a\"}", "{} {}", "{\"vms\":[],}", "{'vms':[]}",
      "{\"vms\":[{\"vm_name\":5}],\"x\":tru}", "{\"vms\":[{\"vm_name\":\"\xff\"}]}", "{\"x\":1e400}",
      "{\"vms\":[{\"vm_name\":\"a\",\"status\":-1e999}]}", "{\"x\":" + deep + "}",
      // The root.
      "null", "[]", "[{\"vm_name\":\"a\"}]", "\"vms\"", "5", "true", "{\"x\":" + deepButAllowed + "}",
      // The lists.
      R"({"vms":{}})", R"({"vms":"a"})", R"({"team_vms":5})", R"({"shared_vms":true})", R"({"team_shared_vms":{}})",
      R"({"vms":[null]})", R"({"vms":[{"vm_name":"a"},[]]})", R"({"vms":[1,{"vm_name":5}]})",
      // Each member of a record.
      R"({"vms":[{}]})", R"({"vms":[{"vm_name":null}]})", R"({"vms":[{"vm_name":["a"]}]})",
      R"({"vms":[{"vm_name":"a","ssh_dest":1}]})", R"({"vms":[{"vm_name":"a","status":{}}]})",
      R"({"vms":[{"vm_name":"a","region":false}]})", R"({"vms":[{"vm_name":"a","https_url":[]}]})",
      R"({"vms":[{"vm_name":"a","drevan_url":2.5}]})", R"({"vms":[{"vm_name":"a","image":true}]})",
      R"({"vms":[{"vm_name":"a","region_display":1}]})", R"({"vms":[{"vm_name":"a","creator_email":1}]})",
      R"({"vms":[{"vm_name":"a","comment":1}]})", R"({"vms":[{"vm_name":"a","emoji":1}]})",
      R"({"vms":[{"vm_name":"a","owner_email":1}]})", R"({"vms":[{"vm_name":"a","access":"full"}]})",
      R"({"vms":[{"vm_name":"a","access":[]}]})", R"({"vms":[{"vm_name":"a","access":{"web":"yes"}}]})",
      R"({"vms":[{"vm_name":"a","access":{"shell":1}}]})", R"({"vms":[{"vm_name":"a","access":{"admin":{}}}]})",
      R"({"vms":[{"vm_name":"a","tags":"x"}]})", R"({"vms":[{"vm_name":"a","tags":["x",null]}]})",
      R"({"vms":[{"vm_name":"a","tags":["x",{},2]}]})", R"({"vms":[{"vm_name":"a","display_tags":[[]]}]})",
      R"({"vms":[{"vm_name":"a","tags":["x"],"display_tags":"x"}]})", R"({"vms":[{"vm_name":"a","created_at":5}]})",
      // Several errors: the decoder's order decides, not the order of the text.
      R"({"vms":[{"created_at":5,"vm_name":"a","access":{"web":1},"status":2}]})",
      R"({"vms":[{"tags":[1],"access":{"admin":1,"web":1}}]})",
      R"({"vms":[{"vm_name":"a"},{"status":1},{"vm_name":2}]})",
      R"({"team_shared_vms":[{}],"shared_vms":[{"vm_name":1}],"team_vms":{},"vms":[{"vm_name":"a","tags":[null]}]})",
      R"({"shared_vms":[{}],"vms":[{"vm_name":"a"}]})",
      R"({"vms":[{"vm_name":"a","access":{"web":1},"access":{"web":true},"tags":[1,2],"display_tags":[3]}]})",
      R"({"vms":[{}],"vms":[{"vm_name":"a"}],"team_vms":[{}]})",
  };
  for (const auto& body : bodies) expectSame(body);
}

TEST(VMListDecoding, EveryCutAndMutationOfAReplyAgrees) {
  // Every cut of the full reply is not JSON; each mutation swaps one byte for a structural or typed character.
  for (std::size_t size = 0; size < kFullReply.size(); ++size) expectSame(std::string_view(kFullReply).substr(0, size));
  const std::string replacements = "{}[]\":,0n1 t-.e\\x";
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  int decoded = 0, failedDecoding = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string mutated = kFullReply;
    const int edits = 1 + static_cast<int>(next() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = next() % mutated.size();
      const char with = replacements[next() % replacements.size()];
      if (next() % 4 == 0) {
        mutated.erase(at, 1);
      } else {
        mutated[at] = with;
      }
    }
    const Outcome outcome = expectSame(mutated);
    if (outcome.reply) ++decoded;
    if (outcome.kind && *outcome.kind != JsonError::Kind::syntax) ++failedDecoding;
  }
  // The mutations reach the decoding, not only the parse.
  EXPECT_GT(decoded, 100);
  EXPECT_GT(failedDecoding, 100);
}

}  // namespace
