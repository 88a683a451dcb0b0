/*
 * Checks what the app remembers for each agent in user defaults, and the rules that pick a model
 * or profile from a list. The agent's URL is turned into a key; catalogs and home directories
 * found under that key win, and otherwise a copy shared between agents is used. Profile memory has
 * no such shared copy. Inside one cache test the defaults carry over from step to step, so the
 * order of the stores and reads matters. The rule tests work on plain lists and touch no stored
 * state.
 */
#include "App/Networking/API/ModelCatalog.h"
#include "Platform/Json.h"
#include "TestSupport/TempDir.h"

#include <gtest/gtest.h>

using namespace orvek;

namespace orvek {
namespace {

// With just an id this gives a ready model that is not the default and has no source or display
// name, so the tables below spell out only what differs from that.
DrevanModelInfo model(std::string id, bool ready = true, bool isDefault = false,
                      std::optional<std::string> source = std::nullopt, std::optional<std::string> name = std::nullopt) {
  DrevanModelInfo m;
  m.id = std::move(id);
  m.ready = ready;
  m.isDefault = isDefault;
  m.source = std::move(source);
  m.displayName = std::move(name);
  return m;
}

// Keeps catalog order, so comparing the result checks the sequence as well as the members.
std::vector<std::string> ids(const std::vector<DrevanModelInfo>& catalog) {
  std::vector<std::string> out;
  for (const auto& m : catalog) out.push_back(m.id);
  return out;
}

// Every test gets empty settings of its own under a temporary root.
class ModelCatalogCacheTest : public ::testing::Test {
 protected:
  // The order of these members matters: root_ is built from the path of dir_, and being destroyed
  // in reverse order it goes away before the directory does.
  testsupport::TempDir dir_;
  platform::ScopedUserDefaultsRoot root_{dir_.path()};
  platform::UserDefaults& defaults_ = platform::UserDefaults::suite("dev.orvek.tests.model-catalog");
};

TEST_F(ModelCatalogCacheTest, AgentScopeKeys) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> catalogKey;
  };
  // Port 443 is dropped for https and port 80 for http, with the scheme read in any letter case,
  // but wss keeps its 443. A URL without a host, such as the file one, gives no key at all.
  const Case cases[] = {
      {"https://box.example.com", "drevan.models.catalog.box.example.com"},
      {"https://box.example.com:443/drevan", "drevan.models.catalog.box.example.com"},
      {"http://box:8080", "drevan.models.catalog.box:8080"},
      {"HTTP://box:80", "drevan.models.catalog.box"},
      {"wss://box:443", "drevan.models.catalog.box:443"},
      {"not a url", std::nullopt},
      {"", std::nullopt},
      {"file:///tmp/x", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modelCatalogKey(c.url), c.catalogKey) << c.url.value_or("<none>");
  }
  EXPECT_EQ(homeDirectoryKey("https://box:8443"), "drevan.homeDir.box:8443");
  EXPECT_EQ(lastSelectedModelKey("https://box"), "drevan.model.lastSelected.box");
  EXPECT_FALSE(lastSelectedModelKey(std::nullopt));
}

TEST_F(ModelCatalogCacheTest, StoredCatalogsAndTheSharedFallback) {
  const std::string a = "https://a.example";
  const std::string b = "https://b.example";

  // One store writes two places: the agent's own key gets the full list, and the shared copy gets
  // it without the models whose source is "custom".
  storeModelCatalog({model("m1", true, true), model("own", true, false, "custom")}, a, defaults_);
  EXPECT_EQ(cachedModelCatalog(a, defaults_),
            (std::vector<DrevanModelInfo>{model("m1", true, true), model("own", true, false, "custom")}));
  // Another agent borrows the shared copy: no custom models, no default.
  EXPECT_EQ(cachedModelCatalog(b, defaults_), (std::vector<DrevanModelInfo>{model("m1", true, false)}));
  // Without a URL there is no key of its own to look under, so the read goes to the shared copy.
  EXPECT_EQ(cachedModelCatalog(std::nullopt, defaults_), (std::vector<DrevanModelInfo>{model("m1", true, false)}));

  // Only custom models: the agent's own key changes, the shared copy stays.
  storeModelCatalog({model("own2", true, false, "custom")}, a, defaults_);
  // Taking out the custom models leaves an empty list, and that must not overwrite the shared
  // copy, or agent b would lose m1.
  EXPECT_EQ(ids(cachedModelCatalog(a, defaults_)), std::vector<std::string>{"own2"});
  EXPECT_EQ(ids(cachedModelCatalog(b, defaults_)), std::vector<std::string>{"m1"});

  // An empty catalog stores nothing.
  storeModelCatalog({}, a, defaults_);
  EXPECT_EQ(ids(cachedModelCatalog(a, defaults_)), std::vector<std::string>{"own2"});

  // A URL without a scope still updates the shared copy.
  storeModelCatalog({model("m2", true, false, "CUSTOM")}, "no scope", defaults_);
  // The source is compared with exact letter case, so "CUSTOM" does not count as custom and m2
  // reaches the shared copy.
  EXPECT_EQ(ids(cachedModelCatalog(b, defaults_)), std::vector<std::string>{"m2"});
}

// Each source is tried in turn, and one that cannot be decoded, is empty or has the wrong stored
// type is passed over without an error. The result is an empty catalog once both sources have
// failed.
TEST_F(ModelCatalogCacheTest, UnreadableStoredCatalogsCountAsMissing) {
  const std::string a = "https://a.example";
  // The entry has no "id", which makes the whole stored list undecodable. Nothing has been stored
  // in the shared copy yet, so the read below comes back empty.
  defaults_.set(*modelCatalogKey(a), platform::DefaultsData::fromString("[{\"no id\":1}]"));
  EXPECT_TRUE(cachedModelCatalog(a, defaults_).empty());

  defaults_.set(kLastKnownModelCatalogKey, platform::DefaultsData::fromString(R"([{"id":"g","ready":true,"is_default":true}])"));
  // The shared list was written here with is_default true, yet the model comes back unmarked. The
  // mark is therefore cleared when the shared copy is read, whatever was stored.
  EXPECT_EQ(cachedModelCatalog(a, defaults_), (std::vector<DrevanModelInfo>{model("g", true, false)}));
  // An empty stored list for the agent also falls back.
  defaults_.set(*modelCatalogKey(a), platform::DefaultsData::fromString("[]"));
  EXPECT_EQ(ids(cachedModelCatalog(a, defaults_)), std::vector<std::string>{"g"});
  // A string sits where data is expected, so the shared copy is unusable too, and the agent's own
  // list is still "[]".
  defaults_.set(kLastKnownModelCatalogKey, std::string("not data"));
  EXPECT_TRUE(cachedModelCatalog(a, defaults_).empty());
}

// A store of a non-empty path updates the agent's key and the shared one. Reading takes the
// agent's value first and the shared one second.
TEST_F(ModelCatalogCacheTest, HomeDirectories) {
  const std::string a = "https://a.example";
  // Neither an empty nor an absent path is written, so the agent has no home directory after both
  // calls.
  storeHomeDirectory(std::string(), a, defaults_);
  storeHomeDirectory(std::nullopt, a, defaults_);
  EXPECT_FALSE(cachedHomeDirectory(a, defaults_));

  storeHomeDirectory(std::string("/home/a"), a, defaults_);
  EXPECT_EQ(cachedHomeDirectory(a, defaults_), "/home/a");
  EXPECT_EQ(cachedHomeDirectory("https://new.example", defaults_), "/home/a");
  EXPECT_EQ(cachedHomeDirectory(std::nullopt, defaults_), "/home/a");

  // This URL gives no key, so just the shared value becomes "/root". Agent a still has "/home/a"
  // of its own, while an agent not seen before now gets "/root".
  storeHomeDirectory(std::string("/root"), "not a url", defaults_);
  EXPECT_EQ(cachedHomeDirectory(a, defaults_), "/home/a");
  EXPECT_EQ(cachedHomeDirectory("https://new.example", defaults_), "/root");

  // An empty stored value is ignored for the global one.
  defaults_.set(*homeDirectoryKey(a), std::string());
  EXPECT_EQ(cachedHomeDirectory(a, defaults_), "/root");
  // With both values empty there is nothing left to fall back to, and the result is absent, not an
  // empty path.
  defaults_.set(kLastKnownHomeDirectoryKey, std::string());
  EXPECT_FALSE(cachedHomeDirectory(a, defaults_));
}

// An agent is taken to have profiles until a Boolean false is stored for it. There is no shared
// fallback, so what is learned about one agent does not change the answer for another.
TEST_F(ModelCatalogCacheTest, ProfileMemory) {
  const std::string a = "https://a.example:8443";
  EXPECT_TRUE(hasProfiles(a, defaults_));
  rememberHasProfiles(false, a, defaults_);
  EXPECT_FALSE(hasProfiles(a, defaults_));
  EXPECT_TRUE(hasProfiles("https://a.example", defaults_)) << "another port is another agent";
  rememberHasProfiles(true, a, defaults_);
  EXPECT_TRUE(hasProfiles(a, defaults_));

  // Without a URL there is no key to write under, so the false is dropped and the answer stays
  // true.
  rememberHasProfiles(false, std::nullopt, defaults_);
  EXPECT_TRUE(hasProfiles(std::nullopt, defaults_));
  // A stored value that is not a Boolean reads as true.
  defaults_.set("drevan.profile.hasProfiles.b", std::int64_t{0});
  EXPECT_TRUE(hasProfiles("https://b", defaults_));
  defaults_.set("drevan.profile.hasProfiles.b", std::string("NO"));
  EXPECT_TRUE(hasProfiles("https://b", defaults_));

  EXPECT_FALSE(lastSelectedProfileName(a, defaults_));
  // The key carries the port because 8443 is not the default for https. An empty stored name is
  // returned as it is, unlike an empty home directory, so callers have to tell "" from absent.
  defaults_.set("drevan.profile.lastSelected.a.example:8443", std::string());
  EXPECT_EQ(lastSelectedProfileName(a, defaults_), "");
  defaults_.set("drevan.profile.lastSelected.a.example:8443", std::string("reviewer"));
  EXPECT_EQ(lastSelectedProfileName(a, defaults_), "reviewer");
  EXPECT_FALSE(lastSelectedProfileName(std::nullopt, defaults_));
}

// The choice goes in three steps: the model marked as default, then a fixed list of preferred ids,
// then the first entry. Models that are not ready are skipped at each step, so a catalog with none
// ready has no default.
TEST(ModelCatalogRules, DefaultModel) {
  struct Case {
    const char* what;
    std::vector<DrevanModelInfo> catalog;
    std::optional<std::string> expected;
  };
  // In the second row b is marked but not ready, so the preferred ids are tried, and gpt-6-sol
  // wins although gpt-5.6-sol stands before it in the catalog. In the third row gpt-6.1-sol is out
  // because it is not ready. Catalog order counts just in the last step, which is why y is chosen
  // from x, y and z.
  const Case cases[] = {
      {"marked default and ready", {model("a"), model("b", true, true), model("gpt-6-sol")}, "b"},
      {"default not ready: preferred ids",
       {model("a"), model("b", false, true), model("gpt-5.6-sol"), model("gpt-6-sol")}, "gpt-6-sol"},
      {"preferred order beats catalog order",
       {model("gpt-5.6-sol"), model("gpt-6-sol"), model("gpt-6.1-sol", false)}, "gpt-6-sol"},
      {"best preferred", {model("gpt-6.1-sol"), model("gpt-6.2-sol")}, "gpt-6.2-sol"},
      {"first ready", {model("x", false), model("y"), model("z")}, "y"},
      {"none ready", {model("x", false), model("gpt-6-sol", false)}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto chosen = defaultModelID(c.catalog);
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->id) : std::nullopt, c.expected) << c.what;
  }
}

TEST(ModelCatalogRules, ReadyResolvedAndDisplayNames) {
  // The id "dup" is listed twice, first not ready and then ready. A lookup by id stops at the
  // first entry, while the default rule skips it and lands on the second.
  const std::vector<DrevanModelInfo> catalog{model("dup", false), model("dup"), model("a", true, false, {}, "Alpha"),
                                             model("blank", true, false, {}, ""), model("slow", false, false, {}, "Slow")};
  EXPECT_FALSE(readyModelID("dup", catalog)) << "the first entry of an id decides";
  EXPECT_EQ(readyModelID("a", catalog), "a");
  EXPECT_FALSE(readyModelID("slow", catalog));
  EXPECT_FALSE(readyModelID("missing", catalog));
  EXPECT_FALSE(readyModelID(std::string(), catalog));
  EXPECT_FALSE(readyModelID(std::nullopt, catalog));

  // catalogModel finds an entry whether it is ready or not, unlike readyModelID, which gives
  // nothing for "slow".
  EXPECT_EQ(catalogModel("slow", catalog)->displayName, "Slow");
  EXPECT_FALSE(catalogModel("missing", catalog));
  EXPECT_FALSE(catalogModel(std::nullopt, catalog));

  const std::vector<DrevanModelInfo> noneReady{model("x", false, false, {}, "X"), model("y", false)};
  // An entry found by id is returned even when it is not ready. The default model is tried when
  // the id is not in the catalog, and here there is none, so "missing" resolves to nothing.
  EXPECT_EQ(resolvedModel("y", noneReady)->id, "y");
  EXPECT_FALSE(resolvedModel("missing", noneReady));
  EXPECT_FALSE(readyModelID("x", noneReady));

  struct Case {
    std::optional<std::string> id;
    std::vector<DrevanModelInfo> catalog;
    std::optional<std::string> shown;
  };
  // The name comes from the entry with this id, else from the default model, and an entry with a
  // missing or blank display name shows its id. When there is no default either, the requested id
  // itself is shown, as for "missing" with noneReady. An empty or absent id then leaves nothing to
  // show.
  const Case cases[] = {
      {"a", catalog, "Alpha"},
      {"blank", catalog, "blank"},
      {"slow", catalog, "Slow"},
      {"missing", catalog, "dup"},  // the default model's name: the first ready entry here
      {std::nullopt, catalog, "dup"},
      {"missing", {}, "missing"},
      {std::string(), {}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
      {"missing", noneReady, "missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(modelDisplayName(c.id, c.catalog), c.shown) << c.id.value_or("<none>");
}

// The named profile comes first, then the first one marked as default, then the first in the list.
// An empty list gives nothing, so the result has to be checked before use.
TEST(ModelCatalogRules, SelectedProfile) {
  const std::vector<DrevanProfile> profiles{{"first", false, false, "", "", {}},
                                            {"main", true, false, "", "", {}},
                                            {"other", true, false, "", "", {}}};
  EXPECT_EQ(selectedProfile("other", profiles)->name, "other");
  // "main" is chosen though "first" stands before it, because the default mark beats list order.
  // "other" is marked as well and loses to the earlier mark.
  EXPECT_EQ(selectedProfile("missing", profiles)->name, "main");
  EXPECT_EQ(selectedProfile(std::nullopt, profiles)->name, "main");
  const std::vector<DrevanProfile> noDefault{{"first", false, false, "", "", {}}, {"second", false, false, "", "", {}}};
  EXPECT_EQ(selectedProfile("missing", noDefault)->name, "first");
  EXPECT_FALSE(selectedProfile("x", {}));
}

// The saved settings start from the profile's own, lose the "name" key and get a thinking level,
// written as "" when none is chosen. Other keys such as "tools" pass through unchanged.
TEST(ModelCatalogRules, SettingsForSave) {
  const std::vector<DrevanModelInfo> catalog{model("base", true, true), model("other")};
  const DrevanProfile followsDefault{"p", false, false, "", "", {{"tools", JSONValue("all")}, {"name", JSONValue("p")}}};
  // The model is set both in the field and in the settings map, so that this profile names "base"
  // itself instead of following the agent's default.
  DrevanProfile namesModel = followsDefault;
  namesModel.model = "base";
  namesModel.settings["model"] = JSONValue("base");

  using S = DrevanProfile::Settings;
  using DrevanWire::ThinkingLevel;
  struct Case {
    const char* what;
    DrevanProfile profile;
    std::optional<std::string> modelID;
    std::optional<ThinkingLevel> level;
    std::vector<DrevanModelInfo> catalog;
    S expected;
  };
  // "base" is the default of this catalog, so a profile that follows the default saves "" for it,
  // while "other" is saved by id. With no id the model key is left as the profile had it: absent
  // for followsDefault, "base" for namesModel. With neither an id nor a default in the catalog,
  // the model is written as "".
  const Case cases[] = {
      {"the default model follows the agent", followsDefault, "base", ThinkingLevel::high, catalog,
       {{"tools", JSONValue("all")}, {"model", JSONValue("")}, {"thinking_level", JSONValue("high")}}},
      {"another model is kept", followsDefault, "other", ThinkingLevel::xhigh, catalog,
       {{"tools", JSONValue("all")}, {"model", JSONValue("other")}, {"thinking_level", JSONValue("xhigh")}}},
      {"no level", followsDefault, "other", std::nullopt, catalog,
       {{"tools", JSONValue("all")}, {"model", JSONValue("other")}, {"thinking_level", JSONValue("")}}},
      {"no model and no default", followsDefault, std::nullopt, ThinkingLevel::off, {},
       {{"tools", JSONValue("all")}, {"model", JSONValue("")}, {"thinking_level", JSONValue("off")}}},
      {"no model with a default", followsDefault, std::nullopt, ThinkingLevel::low, catalog,
       {{"tools", JSONValue("all")}, {"thinking_level", JSONValue("low")}}},
      {"a profile naming a model keeps the default id", namesModel, "base", ThinkingLevel::medium, catalog,
       {{"tools", JSONValue("all")}, {"model", JSONValue("base")}, {"thinking_level", JSONValue("medium")}}},
      {"a profile naming a model keeps its model without an id", namesModel, std::nullopt, std::nullopt, catalog,
       {{"tools", JSONValue("all")}, {"model", JSONValue("base")}, {"thinking_level", JSONValue("")}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.profile.settingsForSave(c.modelID, c.level, c.catalog), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace orvek
