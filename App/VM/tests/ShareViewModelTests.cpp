// The port-sharing model against a loopback service: decoding of the share state, the exact command lines with the
// VM name and token quoted, changes that fail (kept in `error`, reload still run), the public-sharing log entry, and
// the URL handed out. Also the port text, use-count and shortened-token rules.

#include <gtest/gtest.h>

#include "App/VM/ShareViewModel.h"
#include "DrevanKit/APIError.h"
#include "Platform/Json.h"
#include "VMOperationsTestSupport.h"

using namespace orvek;
using vmopstest::HttpReply;

namespace {

// The plain tests call the decoding, command-line and text helpers directly; the fixture tests
// drive a ShareViewModel for the VM "dev" against replies chosen per command, such as "share
// show". A change sends its own command and then "share show", and the reply to the latter fills
// `info`. shareURL() builds its result from `info`, and adds a link first when a private VM has
// none. Replies must therefore be in place before the call that uses them, and a later answer for
// the same command replaces the earlier one.
constexpr const char* kPrivateWithLinks =
    R"({"vm_name":"dev","status":"private","port":8080,"url":"https://dev.orvek.example/?tab=1",)"
    R"("links":[{"token":"a+b/c","created_at":"2026-12-01T10:00:00Z","use_count":3,"last_used_at":null},)"
    R"({"token":"second","created_at":"2026-12-02T10:00:00Z","use_count":1}]})";

TEST(ShareInfoDecoding, RequiredKeysTypesAndNull) {
  struct Case {
    const char* name;
    const char* json;
    bool decodes;
  };
  // The link in the "no created_at" row lacks last_used_at as well, but that key may be missing,
  // as the second link of kPrivateWithLinks shows, so created_at is what makes it fail. "Public"
  // decodes because the status is plain text; its meaning is judged later by isPublic().
  const Case cases[] = {
      {"full", kPrivateWithLinks, true},
      {"no created_at", R"({"vm_name":"dev","status":"public","port":80,"url":"u","links":[{"token":"t","use_count":0}]})",
       false},
      {"port as a string", R"({"vm_name":"dev","status":"public","port":"8080","url":"u","links":[]})", false},
      {"no links", R"({"vm_name":"dev","status":"public","port":8080,"url":"u"})", false},
      {"extra keys", R"({"vm_name":"dev","status":"Public","port":8080,"url":"u","links":[],"owner":"x"})", true},
  };
  for (const Case& c : cases) {
    auto decoded = platform::tryDecodeJson<ShareInfo>(c.json);
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.name;
  }
  const auto info = platform::tryDecodeJson<ShareInfo>(kPrivateWithLinks);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->port, 8080);
  ASSERT_EQ(info->links.size(), 2u);
  EXPECT_EQ(info->links[0].token, "a+b/c");
  EXPECT_EQ(info->links[0].useCount, 3);
  EXPECT_EQ(info->links[0].lastUsedAt, std::nullopt) << "null";
  EXPECT_EQ(info->links[1].lastUsedAt, std::nullopt) << "missing";
  EXPECT_EQ(info->links[1].createdAt, "2026-12-02T10:00:00Z") << "kept as text";
}

TEST(ShareCommandLines, NameAndTokenAreOneQuotedWordEach) {
  EXPECT_EQ(ShareCommands::show("dev"), "share show 'dev' --json");
  EXPECT_EQ(ShareCommands::setPublic("dev", true), "share set-public 'dev' --json");
  EXPECT_EQ(ShareCommands::setPublic("dev", false), "share set-private 'dev' --json");
  EXPECT_EQ(ShareCommands::port("dev", 8080), "share port 'dev' 8080 --json");
  EXPECT_EQ(ShareCommands::addLink("dev"), "share add-link 'dev' --json");
  EXPECT_EQ(ShareCommands::removeLink("dev", "a+b/c"), "share remove-link 'dev' 'a+b/c' --json");
  // A single quote cannot stand inside a single-quoted shell word, so the word is closed, an
  // escaped quote added and the word opened again. Without the C++ escapes the argument reads
  // 'x'\''; rm -rf ~ #', which a shell takes as one word.
  EXPECT_EQ(ShareCommands::removeLink("dev", "x'; rm -rf ~ #"), "share remove-link 'dev' 'x'\\''; rm -rf ~ #' --json");
  // Names are refused rather than quoted into shape: a space, a semicolon, an empty name, a
  // leading dash that would read as an option, and a command substitution each throw.
  for (const char* bad : {"dev box", "dev;ls", "", "-rf", "a$(x)"}) {
    EXPECT_THROW(ShareCommands::show(bad), DrevanKit::APIError) << bad;
  }
  // The length 3 is needed: built from the literal alone, the string would end at the NUL and be
  // just "a".
  EXPECT_THROW(ShareCommands::removeLink("dev", std::string("a\0b", 3)), DrevanKit::APIError);
}

TEST(ShareRules, PortTextUseCountsAndShortTokens) {
  // Accepted ports run from 3000 to 9999, both included. One leading plus and leading zeros are
  // allowed, so "0003000" gives 3000, while spaces are not trimmed and the twenty-digit number,
  // too large for 64 bits, gives none instead of wrapping round.
  const std::pair<const char*, std::optional<std::int64_t>> ports[] = {
      {"3000", 3000}, {"9999", 9999}, {"8080", 8080}, {"+8080", 8080}, {"2999", std::nullopt},
      {"10000", std::nullopt}, {"80", std::nullopt}, {"", std::nullopt}, {" 8080", std::nullopt},
      {"8080 ", std::nullopt}, {"-8080", std::nullopt}, {"+", std::nullopt}, {"++8080", std::nullopt},
      {"80a0", std::nullopt}, {"99999999999999999999", std::nullopt}, {"0003000", 3000}};
  for (const auto& [text, port] : ports) EXPECT_EQ(sharePortFromText(text), port) << '"' << text << '"';

  EXPECT_EQ(shareUseCountText(0), "0 uses");
  EXPECT_EQ(shareUseCountText(1), "1 use");
  EXPECT_EQ(shareUseCountText(2), "2 uses");

  // The first 12 characters are kept and the ellipsis is added in every case, even where nothing
  // was cut: "abc" becomes "abc" plus the ellipsis.
  EXPECT_EQ(shortenedShareToken("abcdefghijklmnop"), "abcdefghijkl\u2026");
  EXPECT_EQ(shortenedShareToken("abcdefghijkl"), "abcdefghijkl\u2026");
  EXPECT_EQ(shortenedShareToken("abc"), "abc\u2026");
  // Thirteen letters of two UTF-8 bytes each. Cutting after 12 bytes would leave six of them;
  // twelve must remain.
  EXPECT_EQ(shortenedShareToken("\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"),
            "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u2026")
      << "characters, not bytes";
}

class ShareViewModelTest : public vmopstest::VMOperationsFixture {
 protected:
  // The log callback stores into the fixture through `this`, so the entries of every model made in
  // one test end up in the same list.
  std::shared_ptr<ShareViewModel> makeModel() {
    return ShareViewModel::make("dev", api, [this](std::string message, std::map<std::string, std::string> attrs) {
      logged.emplace_back(std::move(message), std::move(attrs));
    });
  }
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> logged;
};

TEST_F(ShareViewModelTest, LoadKeepsTheOldStateOnAFailureAndEmptiesItOnNull) {
  auto model = makeModel();
  answerJSON("share show", kPrivateWithLinks);
  run(model->load());
  ASSERT_TRUE(model->info.peek());
  EXPECT_FALSE(model->isPublic());
  EXPECT_EQ(model->error.peek(), std::nullopt);
  EXPECT_EQ(commands(), std::vector<std::string>{"share show 'dev' --json"});

  struct Case {
    const char* name;
    HttpReply reply;
    const char* errorContains;
  };
  // An empty errorContains is found in any text, so those rows only ask that some error is set.
  // The 500 row fixes the wording.
  const Case failures[] = {
      {"bad status", HttpReply::json(500, "{}"), "Server returned status 500"},
      {"port as a string", HttpReply::json(200, R"({"vm_name":"dev","status":"public","port":"8080","url":"u","links":[]})"),
       ""},
      {"not JSON", HttpReply::text(200, "share: no such VM"), ""},
  };
  for (const Case& c : failures) {
    // The same model goes through all rows, so the two links seen each time still come from the
    // first load.
    answer("share show", c.reply);
    run(model->load());
    ASSERT_TRUE(model->info.peek()) << c.name << ": the old state stays";
    EXPECT_EQ(model->info.peek()->links.size(), 2u) << c.name;
    ASSERT_TRUE(model->error.peek()) << c.name;
    EXPECT_NE(model->error.peek()->find(c.errorContains), std::string::npos) << *model->error.peek();
    EXPECT_FALSE(model->isLoading.peek());
  }

  answerJSON("share show", R"({"vm_name":"dev","status":"Public","port":80,"url":"https://dev.orvek.example/","links":[]})");
  run(model->load());
  EXPECT_EQ(model->error.peek(), std::nullopt) << "cleared by the next load";
  EXPECT_FALSE(model->isPublic()) << "only \"public\" in lower case is public";

  answerJSON("share show", "null");
  // A JSON null is a successful answer that holds no state. It empties `info`, whereas a failed
  // load leaves it alone.
  run(model->load());
  EXPECT_EQ(model->info.peek(), std::nullopt);
  EXPECT_FALSE(model->isPublic());
}

TEST_F(ShareViewModelTest, ChangesSendTheirCommandThenReloadAndKeepAFailure) {
  answerJSON("share show", kPrivateWithLinks);
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>(ShareViewModel&)> change;
    const char* command;
    const char* key;
  };
  const Case cases[] = {
      {"public", [](ShareViewModel& m) { return m.setPublic(true, true); }, "share set-public 'dev' --json",
       "share set-public"},
      {"private", [](ShareViewModel& m) { return m.setPublic(false, false); }, "share set-private 'dev' --json",
       "share set-private"},
      {"port", [](ShareViewModel& m) { return m.setPort(8080); }, "share port 'dev' 8080 --json", "share port"},
      {"add link", [](ShareViewModel& m) { return m.addLink(); }, "share add-link 'dev' --json", "share add-link"},
      {"remove link", [](ShareViewModel& m) { return m.removeLink("a+b/c"); },
       "share remove-link 'dev' 'a+b/c' --json", "share remove-link"},
  };
  // The whole table runs twice, first with every change succeeding and then with every change
  // answered by 409.
  for (const bool fails : {false, true}) {
    for (const Case& c : cases) {
      // A new model starts without state, so finding `info` filled afterwards proves that the
      // reload ran and was stored.
      auto model = makeModel();
      logged.clear();
      answer(c.key, fails ? HttpReply::text(409, "no") : HttpReply::json(200, R"({"ok":true})"));
      // The command list grows over all rows, so each row looks only at the two entries added
      // after this count.
      const auto before = commands().size();
      run(c.change(*model));
      const auto sent = commands();
      ASSERT_EQ(sent.size(), before + 2) << c.name;
      EXPECT_EQ(sent[before], c.command) << c.name;
      EXPECT_EQ(sent[before + 1], "share show 'dev' --json") << c.name << ": the reload runs either way";
      EXPECT_TRUE(model->info.peek()) << c.name;
      EXPECT_FALSE(model->isBusy.peek()) << c.name;
      if (fails) {
        // The reload succeeds here, and a plain load() would clear an older error. The failure of
        // the change must survive it, or the user would never see why nothing changed.
        EXPECT_EQ(model->error.peek(), std::optional<std::string>("Server returned status 409")) << c.name;
      } else {
        EXPECT_EQ(model->error.peek(), std::nullopt) << c.name;
      }
      // One log entry is expected only for going public, with the event flag set and the command
      // accepted. A refused attempt logs nothing.
      const bool logs = !fails && std::string(c.name) == "public";
      ASSERT_EQ(logged.size(), logs ? 1u : 0u) << c.name << (fails ? " failing" : "");
      if (logs) {
        EXPECT_EQ(logged[0].first, "VM public sharing enabled");
        EXPECT_EQ(logged[0].second, (std::map<std::string, std::string>{{"kind", "share-public-enabled"}, {"vm", "dev"}}));
      }
    }
  }
}

TEST_F(ShareViewModelTest, PublicWithoutTheEventFlagLogsNothing) {
  auto model = makeModel();
  // The table above makes the same change with true as the second argument and gets one entry;
  // here the flag is off.
  run(model->setPublic(true, false));
  EXPECT_TRUE(logged.empty());
}

TEST_F(ShareViewModelTest, TheSharedURL) {
  struct Case {
    const char* name;
    const char* state;
    std::optional<std::string> url;
    bool addsLink;
  };
  const Case cases[] = {
      {"public with links",
       R"({"vm_name":"dev","status":"public","port":8080,"url":"https://dev.orvek.example/","links":[{"token":"t1","created_at":"x","use_count":0}]})",
       "https://dev.orvek.example/", false},
      {"private with links, a query and a plus", kPrivateWithLinks,
       "https://dev.orvek.example/?tab=1&share=a%2Bb/c", false},
      {"private with an unparsable URL",
       R"({"vm_name":"dev","status":"private","port":8080,"url":"http://[::1","links":[{"token":"t1","created_at":"x","use_count":0}]})",
       std::nullopt, false},
      {"public with an unparsable URL",
       R"({"vm_name":"dev","status":"public","port":8080,"url":"http://[::1","links":[]})", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto model = makeModel();
    answerJSON("share show", c.state);
    run(model->load());
    const auto before = commands().size();
    const auto url = run(model->shareURL());
    EXPECT_EQ(commands().size(), before) << c.name << ": nothing is sent";
    ASSERT_EQ(url.has_value(), c.url.has_value()) << c.name;
    if (c.url) {
      // Compared in fully encoded form, so that the %2B is visible and cannot pass as a plain
      // plus.
      EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), *c.url) << c.name;
    }
  }
}

TEST_F(ShareViewModelTest, APrivateVMWithoutLinksAddsOneWhileBusyThenUsesIt) {
  auto model = makeModel();
  answerJSON("share show", R"({"vm_name":"dev","status":"private","port":8080,"url":"https://dev.orvek.example/","links":[]})");
  // This load stores a private state with an empty link list, which is what makes shareURL() ask
  // for a link.
  run(model->load());
  // The reload after the add-link command finds the new link.
  answer("share show",
         HttpReply::json(200, R"({"vm_name":"dev","status":"private","port":8080,"url":"https://dev.orvek.example/",)"
                              R"("links":[{"token":"new","created_at":"x","use_count":0}]})"));
  const auto before = commands().size();
  // A QCoro task starts when it is called and runs up to its first wait. The busy flag can
  // therefore be read here, before run() drives the rest.
  auto task = model->shareURL();
  // The add-link command is under way: the model is busy until its reload has finished.
  const bool busySeen = model->isBusy.peek();
  // The task can only be moved, not copied, into run().
  const auto url = run(std::move(task));
  EXPECT_TRUE(busySeen);
  EXPECT_FALSE(model->isBusy.peek());
  const auto sent = commands();
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(sent[before], "share add-link 'dev' --json");
  EXPECT_EQ(sent[before + 1], "share show 'dev' --json");
  ASSERT_TRUE(url);
  // This URL has no query yet, so the token follows a question mark rather than an ampersand.
  EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), "https://dev.orvek.example/?share=new");
}

TEST_F(ShareViewModelTest, AFailedAddLinkHandsOutThePlainURLAndNoStateNothing) {
  auto model = makeModel();
  answerJSON("share show", R"({"vm_name":"dev","status":"private","port":8080,"url":"https://dev.orvek.example/","links":[]})");
  run(model->load());
  // The reload after this failure still finds no links, so there is no token to add. shareURL()
  // then falls back to the plain URL and leaves the reason in `error`.
  answer("share add-link", HttpReply::text(500, "down"));
  auto url = run(model->shareURL());
  ASSERT_TRUE(url);
  EXPECT_EQ(url->toString().toStdString(), "https://dev.orvek.example/");
  EXPECT_EQ(model->error.peek(), std::optional<std::string>("Server returned status 500"));

  auto empty = makeModel();
  answerJSON("share show", "null");
  answerJSON("share add-link", "{}");
  run(empty->load());
  // With a null state there is no base URL to fall back to, even though the add-link command
  // itself succeeded.
  EXPECT_EQ(run(empty->shareURL()), std::nullopt);
  EXPECT_EQ(commands().back(), "share show 'dev' --json") << "null state: a link was asked for and the state read";
}

}  // namespace
