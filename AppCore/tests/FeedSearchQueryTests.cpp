#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppCore/FeedSearchQuery.h"

using namespace orvek;
using Words = std::vector<std::string>;

TEST(FeedSearchQuery, Parse) {
  const FeedSearchQuery q("Foo VM:Prod vm: bar");
  EXPECT_EQ(q.tokens, (Words{"foo", "bar"}));
  EXPECT_EQ(q.vmTokens, (Words{"prod"}));
  EXPECT_EQ(FeedSearchQuery("  a\n\tb  "), FeedSearchQuery::parse("A B"));
  EXPECT_EQ(FeedSearchQuery("").tokens, Words{});
}

TEST(FeedSearchQuery, ActiveAndVMTests) {
  EXPECT_FALSE(FeedSearchQuery("a").isActive());
  EXPECT_FALSE(FeedSearchQuery("vm:prod").isActive());
  EXPECT_TRUE(FeedSearchQuery("ab").isActive());
  EXPECT_FALSE(FeedSearchQuery("\xC3\xA9").isActive());  // one character, two bytes

  const FeedSearchQuery prod("vm:prod");
  EXPECT_FALSE(prod.matchesVM("dev-1"));
  EXPECT_TRUE(prod.matchesVM("My-Prod-2"));
  EXPECT_TRUE(FeedSearchQuery("x").matchesVM("anything"));
  EXPECT_TRUE(FeedSearchQuery("vm:a vm:zz").matchesVM("zz-top"));  // VM tokens are alternatives
}

TEST(FeedSearchQuery, RowMatch) {
  struct Case {
    std::string query, vm, name, key;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {"vm:prod", "my-prod-2", "whatever", "", false},
      {"vm:prod", "dev-1", "whatever", "", std::nullopt},
      {"fix login", "box", "fix the login page", "", false},
      {"fix login", "box", "fix it", "login flow fix", true},
      {"fix login", "box", "fix it", "nothing", std::nullopt},
      {"fix", "box", "FIX", "fix", true},  // the row's texts are compared unchanged
  };
  for (const auto& c : cases) {
    const FeedSearchQuery q(c.query);
    EXPECT_EQ(q.match(c.vm, c.name, c.key), c.expected) << c.query << " / " << c.name;
    const std::optional<int> score = c.expected ? std::optional<int>(*c.expected ? 1 : 0) : std::nullopt;
    EXPECT_EQ(q.score(c.vm, c.name, c.key), score);
  }
}

TEST(FeedSearchQuery, ServerQuery) {
  EXPECT_EQ(FeedSearchQuery("api fix").serverQuery("api-server"), "fix");
  EXPECT_EQ(FeedSearchQuery("api x").serverQuery("api-server"), std::nullopt);
  EXPECT_EQ(FeedSearchQuery("ab x").serverQuery("zzz"), "ab x");
  EXPECT_EQ(FeedSearchQuery("ab x").serverQuery("box"), "ab");
  EXPECT_EQ(FeedSearchQuery("vm:dev fix").serverQuery("api-server"), std::nullopt);
  EXPECT_EQ(FeedSearchQuery("vm:api fix").serverQuery("API-server"), "fix");
}

TEST(VMFilterWords, Split) {
  const Words names{"prod-db", "dev-1", "dev-2", "api"};
  EXPECT_EQ(VMFilterWords::split("vm:pro", names, false), std::nullopt);
  auto typedSpace = VMFilterWords::split("vm:pro ", names, false);
  ASSERT_TRUE(typedSpace);
  EXPECT_EQ(typedSpace->first, "");
  EXPECT_EQ(typedSpace->second, (Words{"prod-db"}));
  auto submitted = VMFilterWords::split("vm:pro", names, true);
  ASSERT_TRUE(submitted);
  EXPECT_EQ(submitted->first, "");

  // Ambiguous prefix stays in the text; nothing else matched, so nothing happens.
  EXPECT_EQ(VMFilterWords::split("vm:dev ", names, false), std::nullopt);
  // Exact name wins over names that begin with it.
  auto exact = VMFilterWords::split("fix VM:API now ", Words{"api", "api-2"}, false);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->first, "fix now ");
  EXPECT_EQ(exact->second, (Words{"api"}));

  auto twice = VMFilterWords::split("vm:a vm:A", Words{"bar", "foo"}, true);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->first, "");
  EXPECT_EQ(twice->second, (Words{"bar"}));

  // Unresolved VM words stay as text.
  auto mixed = VMFilterWords::split("vm:zzz vm:api tail", names, false);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->first, "vm:zzz tail");
}

TEST(VMFilterWords, Resolve) {
  const Words names{"Prod-DB", "dev-1", "dev-2", "stage"};
  EXPECT_EQ(VMFilterWords::resolve("", names), std::nullopt);
  EXPECT_EQ(VMFilterWords::resolve("PROD", names), "Prod-DB");
  EXPECT_EQ(VMFilterWords::resolve("dev", names), std::nullopt);
  EXPECT_EQ(VMFilterWords::resolve("tag", names), "stage");
  EXPECT_EQ(VMFilterWords::resolve("-", names), std::nullopt);
  EXPECT_EQ(VMFilterWords::resolve("dev-1", Words{"dev-1x", "dev-1"}), "dev-1");
}

TEST(VMFilterWords, SuggestionsAndRemoval) {
  const Words names{"alpha", "beta", "gamma", "delta", "epsilon", "alp"};
  EXPECT_EQ(VMFilterWords::suggestions("vm:", names, {"beta"}, 4), (Words{"alpha", "gamma", "delta", "epsilon"}));
  EXPECT_EQ(VMFilterWords::suggestions("find a", names, {}, 4), Words{});
  EXPECT_EQ(VMFilterWords::suggestions("", names, {}, 4), Words{});
  EXPECT_EQ(VMFilterWords::suggestions("x vm:alp", names, {}, 4), (Words{"alp", "alpha"}));
  EXPECT_EQ(VMFilterWords::suggestions("lta", names, {}, 4), (Words{"delta"}));
  EXPECT_EQ(VMFilterWords::suggestions("vm:a", names, {}, 3), (Words{"alpha", "alp", "beta"}));

  EXPECT_EQ(VMFilterWords::removeWords("prod-db", "find vm:prod issues"), "find issues");
  EXPECT_EQ(VMFilterWords::removeWords("prod-db", "find vm:prod issues "), "find issues ");
  EXPECT_EQ(VMFilterWords::removeWords("prod-db", "vm: db x"), "x");
  EXPECT_EQ(VMFilterWords::removeWords("prod-db", "vm:prod"), "");
  EXPECT_EQ(VMFilterWords::joinRemaining({}, "x "), "");
}
