// The git info card on the offscreen platform: which user data renders a card, the derived labels, the status
// letters, the file list's collapse rule and its toggle, files from the lookup's cache before its load, and the
// diff request of the button and the file rows; pictures in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <filesystem>

#include "App/GitGraph/GitInfoCard.h"
#include "App/Look/AppStyle.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

// The ID and type are fixed, so the user data is the one thing that differs between the cards
// under test. A nullopt gives a message that carries no user data.
MessageSnapshot gitInfoMessage(std::optional<std::string> userData) {
  MessageSnapshot::Fields f;
  f.messageID = "m1";
  f.type = "gitinfo";
  f.userData = std::move(userData);
  return MessageSnapshot(std::move(f));
}

// The initialisation goes by position, so a change in the order of GitFileInfo's fields must be
// followed here. The fifth field is false for every test file; an old path is given just where a
// rename is meant.
GitFileInfo file(std::string path, std::string status, std::int64_t add, std::int64_t del,
                 std::optional<std::string> oldPath = std::nullopt) {
  return GitFileInfo{std::move(path), std::move(status), add, del, false, std::move(oldPath)};
}

TEST(GitInfoCardTest, WhichUserDataRenders) {
  struct Case {
    std::optional<std::string> userData;
    bool renders;
  };
  // User data must be a JSON object whose known fields have the right type: one number in place of
  // the commit string rejects everything. A true tour_request rejects the data even beside a valid
  // commit, while an empty object still renders, since no field is required.
  const std::vector<Case> cases = {{std::nullopt, false},
                                   {"not json", false},
                                   {"[1,2]", false},
                                   {R"({"commit":5})", false},
                                   {R"({"branch":true})", false},
                                   {R"({"tour_request":"yes"})", false},
                                   {R"({"tour_request":true,"commit":"abc"})", false},
                                   {R"({"tour_request":false,"commit":"abc"})", true},
                                   {R"({})", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(gitInfoCardData(c.userData).has_value(), c.renders) << c.userData.value_or("<none>");
  }
}

TEST(GitInfoCardTest, DerivedLabels) {
  EXPECT_EQ(gitInfoShortHash(std::nullopt), "");
  EXPECT_EQ(gitInfoShortHash(std::string("abcde")), "abcde");
  // The label keeps the first seven characters; a shorter hash, such as "abcde", stays whole
  // rather than being padded or rejected.
  EXPECT_EQ(gitInfoShortHash(std::string("0123456789abcdef")), "0123456");
  EXPECT_EQ(gitInfoBranchLabel(std::nullopt), "unknown branch");
  // The fallback text stands for a missing branch alone; an empty name is passed through as it is.
  EXPECT_EQ(gitInfoBranchLabel(std::string("")), "");
  struct Case {
    std::optional<std::string> worktree, home, label;
  };
  // A trailing slash is ignored on the worktree and on the home folder, so "/home/u" still matches
  // "/home/u/". Inside the home folder the prefix becomes a tilde: "/home/u/app/" gives "~/app".
  // Outside it, or with no home known, the path stays but loses its last slash. A missing or empty
  // worktree has no label.
  const std::vector<Case> cases = {{std::nullopt, "/home/u", std::nullopt},
                                   {"", "/home/u", std::nullopt},
                                   {"/home/u/", "/home/u", "~"},
                                   {"/home/u", "/home/u/", "~"},
                                   {"/home/u/app/", "/home/u", "~/app"},
                                   {"/srv/x/", "/home/u", "/srv/x"},
                                   {"/srv/x/", std::nullopt, "/srv/x"}};
  for (const auto& c : cases) {
    EXPECT_EQ(gitInfoWorktreeLabel(c.worktree, c.home), c.label) << c.worktree.value_or("<none>");
  }
  // Status comes as a word or as a letter. An old path outweighs the status, so "modified" with
  // old path "b" is a rename. An unknown or empty status falls back to M, and so does "Added",
  // because the match is case-sensitive.
  const std::vector<std::pair<GitFileInfo, QString>> letters = {
      {file("a", "added", 1, 0), "A"},   {file("a", "A", 1, 0), "A"},         {file("a", "deleted", 0, 1), "D"},
      {file("a", "renamed", 0, 0), "R"}, {file("a", "modified", 0, 0, "b"), "R"}, {file("a", "M", 0, 0), "M"},
      {file("a", "", 0, 0), "M"},        {file("a", "Added", 0, 0), "M"}};
  for (const auto& [f, letter] : letters) EXPECT_EQ(gitInfoStatusLetter(f), letter) << f.status;
  // Up to three files are all shown; from four on the list collapses to two. The toggle therefore
  // stands for at least two hidden files (4 - 2 = 2), never for a single one.
  for (auto [total, all, shown] : std::vector<std::tuple<std::size_t, bool, std::size_t>>{
           {0, false, 0}, {3, false, 3}, {4, false, 2}, {4, true, 4}, {10, false, 2}}) {
    EXPECT_EQ(gitInfoVisibleFileCount(total, all), shown) << total;
  }
}

// The scheduler is declared before the object that installs it, because members are destroyed in
// reverse order and the installed one refers to it.
class GitInfoCardWidgetTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  // Qt events and scheduled tasks can queue work for each other, so one pass over both may leave
  // something pending. The fixed four rounds also end when work keeps coming.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      testsupport::pumpPending();
      vs.runUntilIdle();
      QApplication::processEvents();
    }
  }
};

TEST_F(GitInfoCardWidgetTest, FilesToggleAndDiffRequest) {
  std::vector<GitInfoDiffRequest> requests;
  int loads = 0;
  // Four files are the smallest number that collapses the list. The last one is "modified" with an
  // old path.
  const std::vector<GitFileInfo> files = {file("src/app/main.go", "modified", 12, 3), file("README.md", "added", 4, 0),
                                          file("old/greet.go", "deleted", 0, 18),
                                          file("pkg/new.go", "modified", 2, 2, std::string("pkg/old.go"))};
  GitCommitFilesLookup lookup{ActionId(std::string("conv")), {}, {}, {}};
  lookup.homeDir = [] { return std::optional<std::string>("/home/u"); };
  // An empty optional means the files are not known yet, which is what makes the card call load.
  lookup.known = [](const std::optional<std::string>&, const std::string&) {
    return std::optional<std::vector<GitFileInfo>>();
  };
  // A coroutine lambda's captures live in the closure, not in the coroutine's frame, so the
  // closure and the locals it refers to must outlive a running load. The parameters are taken by
  // value, which puts them in the frame.
  lookup.load = [&](std::optional<std::string> cwd, std::string commit)
      -> QCoro::Task<std::optional<std::vector<GitFileInfo>>> {
    ++loads;
    // The load gets the worktree and the full commit as the message has them, not the shortened
    // labels.
    EXPECT_EQ(cwd, std::string("/home/u/app/"));
    EXPECT_EQ(commit, "0123456789abcdef0123456789abcdef01234567");
    co_return files;
  };
  EnvironmentAction<GitInfoDiffRequest> show{ActionId(std::string("conv")),
                                             [&](GitInfoDiffRequest r) { requests.push_back(std::move(r)); }};
  GitInfoCard card(gitInfoMessage(R"({"commit":"0123456789abcdef0123456789abcdef01234567","subject":"Greet by name",
                                      "branch":"main","worktree":"/home/u/app/"})"),
                   {.showDiff = show, .filesLookup = lookup});
  card.resize(420, 10);
  card.show();
  settle();
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(card.findChild<QLabel*>("git-info-hash")->text(), "0123456");
  EXPECT_EQ(card.findChild<QLabel*>("git-info-worktree")->text(), "~/app");
  EXPECT_EQ(card.findChild<QLabel*>("git-info-worktree")->toolTip(), "/home/u/app/");
  // The search covers all descendants, hidden ones included, so a count of 2 means that the other
  // rows do not exist, not merely that they are invisible.
  auto rows = [&] {
    int n = 0;
    for (auto* b : card.findChildren<QPushButton*>()) n += b->objectName().startsWith("git-info-file-") ? 1 : 0;
    return n;
  };
  EXPECT_EQ(rows(), 2);
  auto* more = card.findChild<QPushButton*>("git-info-more-files");
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->text(), "2 more files");
  more->click();
  settle();
  EXPECT_EQ(rows(), 4);
  // The button is looked up again, so the check does not rely on the earlier pointer surviving the
  // toggle.
  EXPECT_EQ(card.findChild<QPushButton*>("git-info-more-files")->text(), "Show fewer");
  card.adjustSize();
  // The palette belongs to the whole application; without restoring it, later tests in this
  // process would run in the dark one.
  const QPalette before = QApplication::palette();
  for (auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    QApplication::setPalette(paletteFor(scheme));
    settle();
    // The height is taken once the new palette has settled, so the picture holds the whole card at
    // width 420.
    card.resize(420, card.sizeHint().height());
    settle();
    const char* dir = std::getenv("ORVEK_UI_PICTURES");
    const auto folder = dir ? std::filesystem::path(dir) : std::filesystem::current_path() / "ui-pictures";
    std::filesystem::create_directories(folder);
    // Just the saving is checked; the pixels are compared with nothing.
    EXPECT_TRUE(card.grab().save(QString::fromStdString(
        (folder / (std::string("git-info-card-") + (scheme == ColorScheme::dark ? "dark" : "light") + ".png")).string())));
  }
  QApplication::setPalette(before);
  settle();
  // The object name holds the full commit, although the label shows seven characters of it.
  card.findChild<QPushButton*>("git-info-view-diff-0123456789abcdef0123456789abcdef01234567")->click();
  card.findChild<QPushButton*>("git-info-file-README.md")->click();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], (GitInfoDiffRequest{"0123456789abcdef0123456789abcdef01234567", std::string("/home/u/app/")}));
  // A file row sends the same request as the button: the commit and its worktree, with nothing
  // about the file clicked.
  EXPECT_EQ(requests[1], requests[0]);
  // Shown again, the card keeps its files and loads nothing.
  card.hide();
  card.show();
  settle();
  EXPECT_EQ(loads, 1);
}

TEST_F(GitInfoCardWidgetTest, KnownFilesNoActionAndNoCommit) {
  int loads = 0;
  GitCommitFilesLookup lookup{ActionId(std::string("conv")), {}, {}, {}};
  // These files are there at once, so load must stay uncalled and the counter at 0.
  lookup.known = [](const std::optional<std::string>&, const std::string&) {
    return std::optional<std::vector<GitFileInfo>>(std::vector<GitFileInfo>{file("a.txt", "M", 0, 3)});
  };
  lookup.load = [&](std::optional<std::string>, std::string) -> QCoro::Task<std::optional<std::vector<GitFileInfo>>> {
    ++loads;
    co_return std::nullopt;
  };
  GitInfoCard card(gitInfoMessage(R"({"commit":"abc"})"), {.filesLookup = lookup});
  card.show();
  settle();
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(card.files()->size(), 1u);
  EXPECT_EQ(card.findChild<QLabel*>("git-info-additions"), nullptr);
  // The escape takes exactly four hex digits, so this is the minus sign U+2212 followed by the
  // digit 3. A count of zero gets no label, hence no additions above.
  EXPECT_EQ(card.findChild<QLabel*>("git-info-deletions")->text(), QStringLiteral("\u22123"));
  EXPECT_EQ(card.findChild<QPushButton*>("git-info-view-diff-abc"), nullptr);
  EXPECT_EQ(card.findChild<QLabel*>("git-info-branch")->text(), "unknown branch");

  // The lookup answers for any arguments, so the missing files come from the missing commit and
  // not from the lookup.
  GitInfoCard noCommit(gitInfoMessage(R"({"branch":"main"})"), {.filesLookup = lookup});
  noCommit.show();
  settle();
  EXPECT_EQ(noCommit.findChild<QLabel*>("git-info-hash"), nullptr);
  EXPECT_FALSE(noCommit.files());

  GitInfoCard tour(gitInfoMessage(R"({"tour_request":true})"), {});
  EXPECT_TRUE(tour.isHidden());
}

// In the transcript the card is given nothing: it finds the conversation screen's action and lookup above it, and
// reads the action again at the click.
TEST_F(GitInfoCardWidgetTest, TakesTheScreensEnvironmentFromItsAncestors) {
  std::vector<std::string> opened;
  QWidget transcript;
  ChannelEnvironment env;
  env.showDiffViewer = EnvironmentAction<GitInfoDiffRequest>{ActionId(std::string(kShowDiffViewerActionID)),
                                                             [&](GitInfoDiffRequest r) { opened.push_back("a:" + r.commit); }};
  GitCommitFilesLookup lookup{ActionId(std::string("conv")), {}, {}, {}};
  lookup.homeDir = [] { return std::optional<std::string>("/home/u"); };
  lookup.known = [](const std::optional<std::string>&, const std::string&) {
    return std::optional<std::vector<GitFileInfo>>(std::vector<GitFileInfo>{file("a.txt", "A", 1, 0)});
  };
  env.gitCommitFilesLookup = lookup;
  attachChannelEnvironment(&transcript, env);
  // The extra widget puts the environment two levels above the card, so looking at the direct
  // parent alone would not find it.
  auto* row = new QWidget(&transcript);
  auto* card = new GitInfoCard(gitInfoMessage(R"({"commit":"abc1234","worktree":"/home/u/w"})"), row);
  transcript.resize(400, 120);
  transcript.show();
  settle();
  EXPECT_EQ(card->findChild<QLabel*>("git-info-worktree")->text(), "~/w");
  ASSERT_TRUE(card->files());
  EXPECT_EQ(card->files()->size(), 1u);
  ASSERT_NE(card->findChild<QPushButton*>("git-info-view-diff-abc1234"), nullptr);
  // The prefix tells which action ran. The card is not told of the change, so "b:" shows that it
  // did not keep the action it found at first.
  env.showDiffViewer->run = [&](GitInfoDiffRequest r) { opened.push_back("b:" + r.commit); };
  attachChannelEnvironment(&transcript, env);
  card->findChild<QPushButton*>("git-info-view-diff-abc1234")->click();
  EXPECT_EQ(opened, (std::vector<std::string>{"b:abc1234"}));

  // Outside any conversation screen: no button, no files, no failure.
  QWidget alone;
  auto* bare = new GitInfoCard(gitInfoMessage(R"({"commit":"abc1234"})"), &alone);
  alone.show();
  settle();
  EXPECT_EQ(bare->findChild<QPushButton*>("git-info-view-diff-abc1234"), nullptr);
  EXPECT_FALSE(bare->files());
}

}  // namespace
