// The README's tour of fixture mode, tried as a reader would: every row of its table ("To see", "Start with",
// "Then") is started with the switches the README gives and followed to the screen it names, and the screens whose
// pictures the README shows are pictured again (light and dark) at the size they are kept in docs/.
//
// The README is the table's one source: a row without a journey here, or a journey without its row, fails.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>
#include <cctype>

#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/GitGraph/GitGraphView.h"
#include "App/HomeFeed/HomeFeedSidebarList.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/LiveCall/Views/LiveCallToolbar.h"
#include "App/Recording/ComposerRecorder.h"
#include "App/Rich/Cards/McpAppCard.h"
#include "App/Services/AppServices.h"
#include "App/SignIn/AuthManager.h"
#include "App/TerminalCore/VMTerminalSessions.h"
#include "App/Terminal/TerminalSessionPane.h"
#include "App/Terminal/TerminalView.h"
#include "App/TerminalScreen/VMTerminalView.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/Voice/AudioIO.h"
#include "App/VoiceMode/VoiceModeModel.h"
#include "App/VoiceMode/VoiceConsentView.h"
#include "App/VoiceMode/VoiceModeView.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "VoiceModeUITestSupport.h"
#include "TerminalGridText.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/FakeRealtimeService.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

namespace {

using orvek::uitest::UITestDriver;

struct TourRow {
  std::string see;
  std::vector<std::string> switches;
};

std::filesystem::path sourceRoot() {
  const char* root = std::getenv("ORVEK_SOURCE_DIR");
  return root ? std::filesystem::path(root) : std::filesystem::path();
}

// The rows of the README's fixture table, between its two marker comments.
std::vector<TourRow> readmeRows() {
  std::ifstream in(sourceRoot() / "README.md");
  std::vector<TourRow> rows;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("<!-- fixture-tour -->") != std::string::npos) inside = true;
    if (line.find("<!-- /fixture-tour -->") != std::string::npos) inside = false;
    if (!inside || line.rfind("| ", 0) != 0 || line.rfind("| To see", 0) == 0) continue;
    const QStringList cells = QString::fromStdString(line).split(QLatin1Char('|'));
    if (cells.size() < 4) continue;
    TourRow row;
    row.see = cells[1].trimmed().toStdString();
    // Every switch stands in backticks: `-UITestRichTranscript 1`.
    const QRegularExpression quoted(QStringLiteral("`(-[^`]+)`"));
    for (auto it = quoted.globalMatch(cells[2]); it.hasNext();) {
      for (const QString& word : it.next().captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        row.switches.push_back(word.toStdString());
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The fixture VM's screen in the window, in `mode`, once it shows; null otherwise.
orvek::VMDetailView* openVM(UITestDriver& app, orvek::VMMode mode) {
  return homefeedui::openVM(app, orvek::uitest::fixtureEnv().alphaVMName(), mode);
}

template <typename View>
View* shown(UITestDriver& app) {
  View* found = nullptr;
  app.waitUntil([&] {
    for (auto* view : app.window().findChildren<View*>()) {
      if (view->isVisible()) found = view;
    }
    return found != nullptr;
  }, platform::seconds(60));
  return found;
}

orvek::Tab tabOnTheFixtureRepo(orvek::TabKind kind) {
  orvek::Tab tab;
  tab.id = QUuid::createUuid();
  tab.kind = kind;
  tab.vmName = orvek::uitest::fixtureEnv().alphaVMName();
  tab.repoCwd = std::string("/home/orvek/fixture-repo");
  return tab;
}

// The window pictured light and dark: the full picture in the build's pictures, and the copy kept in docs/ (960 px
// wide) beside it, which scripts/dev/readme-pictures.sh copies into the source tree.
void pictureForTheReadme(UITestDriver& app, const std::string& name) {
  auto& defaults = orvek::uitest::appServices().defaults();
  std::filesystem::create_directories(orvek::uitest::picturesFolder() / "docs");
  for (const char* scheme : {"light", "dark"}) {
    defaults.set("app.colorScheme", std::string(scheme));
    app.settle();
    const auto saved = app.savePicture("readme-" + name + "-" + scheme);
    const QImage full(QString::fromStdString(saved.string()));
    ASSERT_FALSE(full.isNull()) << saved;
    const auto docs = orvek::uitest::picturesFolder() / "docs" / (name + "-" + scheme + ".png");
    ASSERT_TRUE(full.scaledToWidth(960, Qt::SmoothTransformation).save(QString::fromStdString(docs.string())));
    EXPECT_LT(std::filesystem::file_size(docs), 200u * 1024) << docs;
    // The README shows the picture from docs/.
    EXPECT_TRUE(std::filesystem::exists(sourceRoot() / "docs" / docs.filename()))
        << "docs/" << docs.filename().string() << " is missing: run scripts/dev/readme-pictures.sh";
  }
  defaults.removeObject("app.colorScheme");
  app.settle();
}

// What each row of the table leads to: the screen it names, checked to show.
using Journey = std::function<void(UITestDriver&)>;

std::map<std::string, Journey> journeys() {
  std::map<std::string, Journey> all;
  all["The home feed: VMs and their conversations"] = [](UITestDriver& app) {
    auto* feed = homefeedui::loadedFeed(app);
    ASSERT_NE(feed, nullptr);
    EXPECT_GE(feed->model().loading().allVMs.peek().size(), 2u);
    pictureForTheReadme(app, "home-feed");
  };
  all["A conversation with tool calls, images, code and a diff"] = [](UITestDriver& app) {
    auto* messages = homefeedui::openMessages(app, "conv-alpha-1", 10, platform::seconds(60));
    ASSERT_NE(messages, nullptr);
    ASSERT_TRUE(app.waitUntil([&] { return !messages->list()->isOpenWaiting(); }));
    pictureForTheReadme(app, "conversation");
  };
  all["A reply as it streams in"] = [](UITestDriver& app) {
    auto* messages = homefeedui::openMessages(app, "conv-alpha-1", 5, platform::seconds(60));
    ASSERT_NE(messages, nullptr);
    // The streamed reply's finished message joins the transcript.
    EXPECT_TRUE(app.waitUntil([&] {
      for (const auto& item : messages->list()->items()) {
        if (item.id.find("streamed-reply") != std::string::npos) return true;
      }
      return false;
    }, platform::seconds(120))) << "the streamed reply never joined the transcript";
  };
  all["Replies in Markdown: lists, tables, code, quotes"] = [](UITestDriver& app) {
    auto* messages = homefeedui::openMessages(app, "conv-alpha-1", 10, platform::seconds(60));
    ASSERT_NE(messages, nullptr);
    EXPECT_TRUE(app.waitUntil([&] { return !messages->findChildren<orvek::FormattedTextView*>().isEmpty(); }));
  };
  all["A conversation of 10,000 messages"] = [](UITestDriver& app) {
    auto* messages = homefeedui::openMessages(app, "conv-alpha-1", 9000, platform::seconds(600));
    ASSERT_NE(messages, nullptr);
    EXPECT_TRUE(app.waitUntil([&] { return messages->list()->isTailing(); }));
  };
  all["A VM's terminal with several sessions"] = [](UITestDriver& app) {
    ASSERT_NE(openVM(app, orvek::VMMode::terminal), nullptr);
    auto* terminal = shown<orvek::VMTerminalView>(app);
    ASSERT_NE(terminal, nullptr);
    EXPECT_TRUE(app.waitUntil([&] { return terminal->sessions().tabs.peek().size() == 3; }, platform::seconds(30)))
        << terminal->sessions().tabs.peek().size() << " sessions";
    // The first session's shell shows its prompt.
    EXPECT_TRUE(app.waitUntil([&] {
      const auto tab = terminal->sessions().activeTab();
      auto* pane = tab ? terminal->pane(tab->id) : nullptr;
      auto* view = pane ? pane->terminalView() : nullptr;
      return view && terminalui::gridText(*view).find(":~$") != std::string::npos;
    }, platform::seconds(30)));
    pictureForTheReadme(app, "vm-terminal");
  };
  all["A commit in the diff viewer, to comment on"] = [](UITestDriver& app) {
    auto* feed = homefeedui::loadedFeed(app);
    ASSERT_NE(feed, nullptr);
    feed->model().workspace().tabs().openInNewTab(tabOnTheFixtureRepo(orvek::TabKind::diff));
    auto* viewer = shown<orvek::TolverDiffViewerView>(app);
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(app.waitUntil([&] {
      auto& m = viewer->model();
      return m.didLoad() && !m.loadingList() && m.loadingFiles().empty() && !m.entries().empty();
    }, platform::seconds(60)));
    pictureForTheReadme(app, "diff-viewer");
  };
  all["The git graph of a folder"] = [](UITestDriver& app) {
    auto* feed = homefeedui::loadedFeed(app);
    ASSERT_NE(feed, nullptr);
    orvek::Tab tab = tabOnTheFixtureRepo(orvek::TabKind::gitGraph);
    tab.repoCwd = std::string("/home/orvek/repo");  // the checkout of the commit fixture
    feed->model().workspace().tabs().openInNewTab(tab);
    auto* graph = shown<orvek::GitGraphView>(app);
    ASSERT_NE(graph, nullptr);
    EXPECT_TRUE(app.waitUntil([&] { return !graph->list()->commits().empty(); }, platform::seconds(60)));
  };
  all["A live call with the agent"] = [](UITestDriver& app) {
    ASSERT_NE(openVM(app, orvek::VMMode::chat), nullptr);
    auto* button = shown<orvek::LiveCallToolbarButton>(app);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(app.waitUntil([&] { return button->isEnabled(); }));
  };
  all["An MCP app in a reply"] = [](UITestDriver& app) {
    QWidget* card = homefeedui::openAndFindInRows(app, "conv-alpha-1", [](QWidget* row) -> QWidget* {
      return row->findChild<orvek::McpAppCard*>();
    });
    EXPECT_NE(card, nullptr);
  };
  all["A voice recording sent to a chat"] = [](UITestDriver& app) {
    ASSERT_NE(homefeedui::startComposerRecording(app, "conv-alpha-2"), nullptr);
    auto* recorder = orvek::uitest::appServices().recording.composerRecorder;
    recorder->discard(recorder->recording.peek()->file);
    EXPECT_TRUE(app.waitUntil([&] { return recorder->phase.peek() == orvek::ComposerRecorder::Phase::idle; }));
  };
  all["Several accounts in one window"] = [](UITestDriver& app) {
    auto* feed = homefeedui::loadedFeed(app);
    ASSERT_NE(feed, nullptr);
    // All Accounts was picked in the avatar menu (the test starts with it remembered): the feed holds the VMs of both
    // accounts.
    std::set<std::string> accounts;
    EXPECT_TRUE(app.waitUntil([&] {
      accounts.clear();
      for (const auto& [vm, account] : feed->model().loading().vmAccountIDs.get()) accounts.insert(account);
      return accounts.size() == 2 && !feed->model().loading().isLoading.get();
    }, platform::seconds(120))) << accounts.size() << " account(s) in view";
  };
  all["2,000 VMs"] = [](UITestDriver& app) {
    auto* feed = homefeedui::loadedFeed(app);
    ASSERT_NE(feed, nullptr);
    EXPECT_TRUE(
        app.waitUntil([&] { return feed->model().loading().allVMs.peek().size() >= 2000; }, platform::seconds(60)))
        << feed->model().loading().allVMs.peek().size() << " VMs";
  };
  all["Voice mode against a realtime server of your own"] = [](UITestDriver& app) {
    ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
    ASSERT_TRUE(app.click(QStringLiteral("home-voice-button")));
    orvek::VoiceModeView* screen = nullptr;
    ASSERT_TRUE(app.waitUntil([&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* view = qobject_cast<orvek::VoiceModeView*>(top); view && view->isVisible()) screen = view;
      }
      return screen != nullptr;
    }));
    ASSERT_TRUE(app.waitUntil([&] { return screen->consent()->isVisible(); }));
    ASSERT_TRUE(app.click(QStringLiteral("voice-consent-allow")));
    EXPECT_TRUE(app.waitUntil([&] { return screen->statusPill()->text() == "● live"; }, platform::seconds(60)));
    screen->close();
  };
  return all;
}

TEST(ReadmeTour, EveryRowOfTheFixtureTableHasItsJourney) {
  const auto rows = readmeRows();
  ASSERT_FALSE(rows.empty()) << "no fixture table in " << (sourceRoot() / "README.md");
  auto all = journeys();
  for (const auto& row : rows) {
    EXPECT_EQ(all.count(row.see), 1u) << "the README's row \"" << row.see << "\" has no journey";
    all.erase(row.see);
  }
  for (const auto& [see, journey] : all) ADD_FAILURE() << "no README row for \"" << see << "\"";
}

class ReadmeTourRow : public ::testing::TestWithParam<std::string> {
 protected:
  void TearDown() override { orvek::setFixtureLaunchArgumentsForTesting(std::nullopt); }
  orvek::uitest::FixtureLaunch launch_;
  testsupport::FakeRealtimeService realtime_;
};

TEST_P(ReadmeTourRow, StartsWithItsSwitchesAndShowsWhatItNames) {
  const auto rows = readmeRows();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const TourRow& r) { return r.see == GetParam(); });
  ASSERT_NE(row, rows.end()) << "the README has no row \"" << GetParam() << "\"";
  std::vector<std::string> switches = row->switches;
  // A realtime server of your own: the test's, on this machine.
  for (std::size_t i = 0; i + 1 < switches.size(); ++i) {
    if (switches[i] == std::string("-") + orvek::VoiceModeServices::endpointKey) {
      switches[i + 1] = realtime_.server.url("/").toString().toStdString();
    }
  }
  std::vector<std::string> launch{"orvek"};
  launch.insert(launch.end(), switches.begin(), switches.end());
  orvek::setFixtureLaunchArgumentsForTesting(launch);
  auto& defaults = orvek::uitest::appServices().defaults();
  if (GetParam() == "Several accounts in one window") defaults.set(orvek::AuthManager::viewingAllAccountsKey, true);
  struct Forget {
    platform::UserDefaults& defaults;
    ~Forget() { defaults.removeObject(orvek::AuthManager::viewingAllAccountsKey); }
  } forget{defaults};
  UITestDriver app(switches);
  app.window().resize(1280, 800);
  if (GetParam() == "Voice mode against a realtime server of your own") {
    auto* voice = orvek::uitest::appServices().voice.voiceMode.get();
    ASSERT_NE(voice, nullptr);
    voiceui::useSilentAudio(*voice);
  }
  journeys().at(GetParam())(app);
}

std::vector<std::string> journeyNames() {
  std::vector<std::string> names;
  for (const auto& [see, journey] : journeys()) names.push_back(see);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeTourRow, ::testing::ValuesIn(journeyNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (const char c : info.param) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
