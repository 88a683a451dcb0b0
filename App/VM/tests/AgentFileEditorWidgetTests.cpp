/*
 * Drives the two file editors and their model against a loopback agent server: the file is read
 * from the agent, edited and posted back. The tests first wait for the load to leave its loading
 * state, since that outcome decides whether saving is allowed, and then look at the widgets, the
 * recorded requests and the texts passed to the saved callback. Some edits go through the widgets
 * and others straight to the model, so the model's own checks are covered without a button in
 * front of them.
 */
#include "App/VM/AgentFileEditor.h"
#include "LookTestSupport.h"

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace {

using orvek::AgentFileEditorModel;
using testsupport::HttpReply;
using LoadState = AgentFileEditorModel::LoadState;

class AgentFileEditorTest : public looktest::ServerFixture {
 protected:
  // The loopback server stands in for the agent, so a test must route the agent paths it uses
  // before it loads.
  std::string agent() const { return server.baseUrl(); }
  std::vector<std::string> saved;
  // Builds the model without a view. The callback appends to the fixture's list, so the model must
  // not outlive the fixture; the default text is what a failed or missing read is compared with.
  std::unique_ptr<AgentFileEditorModel> distillation(std::string initial = "caller's copy") {
    return AgentFileEditorModel::distillation(client, agent(), "/home/u/.drevan/distill.md", std::move(initial),
                                              [this](const std::string& t) { saved.push_back(t); });
  }
  // Waits for either outcome, ready or failed. It returns at once when no load is under way, so
  // load() or show() has to come first.
  void settle(AgentFileEditorModel& m) {
    waitFor([&] { return m.loadState.peek() != LoadState::loading; });
  }
};

TEST_F(AgentFileEditorTest, LoadsEditsAndSavesWithOnSavedAfterEveryWrite) {
  server.route("GET", "/api/read", HttpReply::text(200, "agent copy"));
  server.route("POST", "/api/write-file", HttpReply::json(200, "{}"));
  orvek::DistillationEditorView view(client, agent(), "/home/u/.drevan/distill.md", "caller's copy",
                                     [this](const std::string& t) { saved.push_back(t); });
  auto& m = view.model();
  EXPECT_EQ(m.text.peek(), "caller's copy") << "the caller's copy shows while the file loads";
  // Before the first load ends the text is only the caller's copy, and saving it could replace a
  // newer file on the agent.
  EXPECT_FALSE(m.canSave());
  view.show();
  settle(m);
  vs.pump();
  auto* editor = view.findChild<QPlainTextEdit*>(QStringLiteral("distillation-editor-text"));
  auto* save = view.findChild<QPushButton*>(QStringLiteral("distillation-editor-save"));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("agent copy"));
  EXPECT_TRUE(save->isEnabled());
  EXPECT_EQ(server.lastRequest()->queryItems(),
            (std::vector<std::pair<std::string, std::string>>{{"path", "/home/u/.drevan/distill.md"}}));

  editor->setPlainText(QStringLiteral("edited once"));
  // The click only starts the save, so the test waits for the callback; the second save is run to
  // its end directly. Both must report, which shows that the callback is not limited to the first
  // write.
  QTest::mouseClick(save, Qt::LeftButton);
  waitFor([&] { return saved.size() == 1; });
  editor->setPlainText(QStringLiteral("edited twice"));
  testsupport::runTask(vs, m.save());
  EXPECT_EQ(saved, (std::vector<std::string>{"edited once", "edited twice"}));
  EXPECT_EQ(platform::parseJson(server.lastRequest()->body),
            platform::parseJson(R"({"path":"/home/u/.drevan/distill.md","content":"edited twice"})"));
  vs.pump();
  looktest::saveScreen(view, QStringLiteral("distillation-editor"));
  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("distillation-editor-done")), Qt::LeftButton);
  EXPECT_EQ(view.result(), QDialog::Accepted);
}

TEST_F(AgentFileEditorTest, AFileThatIsNotTextIsNeverWrittenBack) {
  // The length 10 is 4 raw bytes plus 6 letters; without it the string would stop at the zero
  // byte. The literal is split because b is a hex digit and would otherwise be read as part of the
  // preceding escape.
  server.route("GET", "/api/read", HttpReply::text(200, std::string("\xff\xfe\x00\x01" "binary", 10),
                                                    "application/octet-stream"));
  server.route("POST", "/api/write-file", HttpReply::json(200, "{}"));
  orvek::DistillationEditorView view(client, agent(), "/bin/tool", "", {});
  auto& m = view.model();
  view.show();
  settle(m);
  vs.pump();
  EXPECT_EQ(m.loadState.peek(), LoadState::failed);
  EXPECT_FALSE(m.canSave());
  EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("distillation-editor-save"))->isEnabled());
  EXPECT_TRUE(view.findChild<QPlainTextEdit*>(QStringLiteral("distillation-editor-text"))->isReadOnly());
  auto* error = view.findChild<QLabel*>(QStringLiteral("distillation-editor-error"));
  EXPECT_TRUE(error->isVisible());
  EXPECT_TRUE(error->text().contains(QStringLiteral("not a text file")));
  looktest::saveScreen(view, QStringLiteral("distillation-editor-not-text"));
  // Goes past the read-only editor and the disabled button: the model itself must send no write,
  // whatever the widgets permit.
  m.edit("overwrite attempt");
  testsupport::runTask(vs, m.save());
  EXPECT_EQ(requestsTo("/api/write-file"), 0u);
}

TEST_F(AgentFileEditorTest, LoadOutcomesDecideWhetherSavingIsAllowed) {
  // An empty file is a successful load, so "" replaces the caller's copy. A 404 keeps the caller's
  // copy and still allows saving, because there is no file to lose. A 500 or 403 keeps the copy
  // too but blocks saving, since the file may exist with contents nobody has read.
  const struct {
    HttpReply reply;
    LoadState state;
    bool canSave;
    std::string text;
  } cases[] = {
      {HttpReply::text(200, "content"), LoadState::ready, true, "content"},
      {HttpReply::text(200, ""), LoadState::ready, true, ""},
      {HttpReply::json(404, R"({"error":"not found"})"), LoadState::ready, true, "caller's copy"},  // a new file
      {HttpReply::json(500, R"({"error":"disk"})"), LoadState::failed, false, "caller's copy"},
      {HttpReply::json(403, R"({"error":"denied"})"), LoadState::failed, false, "caller's copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status);
    // The route is set anew before each model is built, so every case starts from its own reply
    // and an unloaded model.
    server.route("GET", "/api/read", c.reply);
    auto m = distillation();
    m->load();
    settle(*m);
    EXPECT_EQ(m->loadState.peek(), c.state);
    EXPECT_EQ(m->canSave(), c.canSave);
    EXPECT_EQ(m->text.peek(), c.text);
  }
}

TEST_F(AgentFileEditorTest, SaveErrorsAreShownAndOnSavedIsNotCalled) {
  server.route("GET", "/api/read", HttpReply::text(200, "x"));
  server.route("POST", "/api/write-file", HttpReply::json(507, R"({"error":"full"})"));
  auto m = distillation();
  m->load();
  settle(*m);
  m->edit("y");
  testsupport::runTask(vs, m->save());
  EXPECT_TRUE(m->saveError.peek().has_value());
  EXPECT_TRUE(saved.empty());
  // The loaded text is "x" and the edit "y". A failed write must not make "y" the saved baseline,
  // or the editor would treat the lost edit as stored.
  EXPECT_TRUE(m->hasChanges());
  EXPECT_TRUE(m->canSave()) << "the user may try again";
}

TEST_F(AgentFileEditorTest, InstructionFileEditorWritesToThePathTheAgentNames) {
  // Unlike the distillation editor, this one is given no path: the read reply carries both path
  // and content, and the later write has to use that path.
  server.route("GET", "/api/user-agents-md",
               HttpReply::json(200, R"({"path":"/home/u/.drevan/AGENTS.md","content":"be brief"})"));
  server.route("POST", "/api/write-file", HttpReply::json(200, "{}"));
  orvek::AgentsMdEditorView view(client, agent());
  auto& m = view.model();
  EXPECT_FALSE(m.canSave()) << "no path before the agent names it";
  view.show();
  settle(m);
  vs.pump();
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("agents-md-editor-path"))->text(),
            QStringLiteral("/home/u/.drevan/AGENTS.md"));
  looktest::saveScreen(view, QStringLiteral("agents-md-editor"));
  m.edit("be briefer");
  // The edit went to the model, so this save also shows that the path was kept from the load until
  // the write.
  testsupport::runTask(vs, m.save());
  EXPECT_EQ(platform::parseJson(server.lastRequest()->body),
            platform::parseJson(R"({"path":"/home/u/.drevan/AGENTS.md","content":"be briefer"})"));
}

}  // namespace
