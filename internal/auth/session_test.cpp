/*
 * Exercises the session store mostly through a fixture whose fake clock the test moves by hand, so
 * limits of hours are checked to the nanosecond without waiting. Tests create sessions, advance
 * the clock or change entries, then look at what Get, List and Len still report. Two tests depend
 * on real threads: one for concurrent updates and one for the reaper, which runs there at a
 * five-millisecond interval. The rest cover limits taken from configuration, hashing and the JSON
 * form.
 */
#include "internal/auth/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/da/config.h"
#include "internal/da/root.h"
#include "testing/tempdir.h"

namespace zorvik::auth {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::UnorderedElementsAre;

// A store on a fake clock with a one-hour idle limit and a 12-hour absolute
// limit; its reaper thread never fires during a test.
struct Fixture {
  // Declared before store, because members are initialised in this order and the store takes the
  // clock.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  Store store{hours(1), hours(12), clock};

  Session Create(std::string_view user = "alice") {
    auto s = store.Create(user, "admin", "admin", "192.0.2.7", "agent/1.0");
    EXPECT_TRUE(s.has_value());
    // A failed creation is recorded without ending the test; the empty Session only gives the
    // caller something to hold.
    return s.value_or(Session{});
  }
};

bool IsToken(const std::string& t) {
  if (t.size() != 43) return false;
  // The cast matters: std::isalnum is undefined for a negative char.
  for (char c : t) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

TEST(StoreLimits, ZeroOrNegativeGiveDefaults) {
  struct Case {
    nanoseconds idle, absolute, want_idle, want_absolute;
  } cases[] = {
      {nanoseconds(0), nanoseconds(0), hours(1), hours(12)},
      {-minutes(5), -hours(1), hours(1), hours(12)},
      {minutes(15), hours(2), minutes(15), hours(2)},
  };
  for (const Case& c : cases) {
    // Runs on the real clock; only the stored limits are read, so no time needs to pass.
    Store s(c.idle, c.absolute);
    EXPECT_EQ(s.idle(), c.want_idle);
    EXPECT_EQ(s.absolute(), c.want_absolute);
  }
}

TEST(StoreLimits, FromConfigSessionMinutes) {
  struct Case {
    const char* custom;  // the custom file's text; "" leaves the built-in default
    nanoseconds want;
  } cases[] = {
      {"", minutes(60)},
      {"session_minutes=15\n", minutes(15)},
      {"session_minutes=0\n", hours(1)},
      {"session_minutes=-3\n", hours(1)},
      {"session_minutes=abc\n", minutes(60)},
  };
  // Only the 15-minute row shows that a configured value gets through. The others all end at one
  // hour: by the built-in default, by a limit that is not positive, or by text that is not an
  // integer.
  for (const Case& c : cases) {
    // A fresh directory for each case, so no custom file carries over to the next.
    testing::TempDir dir;
    std::string custom = dir.WriteFile("custom/zorvik.conf", c.custom);
    auto cfg = da::LoadConfigWithOverride(da::Root::Open(dir.path()), custom);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    auto store = NewStoreFromConfig(*cfg);
    EXPECT_EQ(store->idle(), c.want) << c.custom;
    EXPECT_EQ(store->absolute(), hours(12));
  }
}

TEST(HashID, Sha256Hex) {
  // The well-known SHA-256 results for "abc" and for empty input; they fix the digit order and the
  // lower case as well.
  EXPECT_EQ(hashID("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hashID(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(StoreCreate, FieldsAndIndependentTokens) {
  Fixture f;
  Session a = f.Create();
  Session b = f.Create();
  EXPECT_TRUE(IsToken(a.ID)) << a.ID;
  EXPECT_TRUE(IsToken(a.CSRF)) << a.CSRF;
  EXPECT_NE(a.ID, a.CSRF);
  // Two logins of one user must share neither secret, and the second must not replace the first,
  // hence the count of two below.
  EXPECT_NE(a.ID, b.ID);
  EXPECT_NE(a.CSRF, b.CSRF);
  EXPECT_EQ(a.Username, "alice");
  EXPECT_EQ(a.Level, "admin");
  EXPECT_EQ(a.MaxLevel, "admin");
  EXPECT_EQ(a.RemoteIP, "192.0.2.7");
  EXPECT_EQ(a.UserAgent, "agent/1.0");
  EXPECT_EQ(a.Created, f.clock->Now());
  EXPECT_EQ(a.LastSeen, a.Created);
  EXPECT_EQ(a.LoginAs, "");
  EXPECT_EQ(a.ActiveDomain, "");
  EXPECT_FALSE(a.PendingMFA);
  EXPECT_EQ(f.store.Len(), 2u);
}

TEST(StoreGet, EmptyAndUnknownTokens) {
  Fixture f;
  Session s = f.Create();
  EXPECT_EQ(f.store.Get(""), std::nullopt);
  EXPECT_EQ(f.store.Get(s.CSRF), std::nullopt);        // the CSRF token is no key
  EXPECT_EQ(f.store.Get(hashID(s.ID)), std::nullopt);  // nor is the hash
  EXPECT_EQ(f.store.Len(), 1u);
}

TEST(StoreGet, IdleLimitIsInclusive) {
  Fixture f;
  Session s = f.Create();
  // Exactly at the limit the session still lives, and this Get restarts the idle time. The next
  // step of one hour and a nanosecond is therefore counted from here, not from creation.
  f.clock->Advance(hours(1));
  auto got = f.store.Get(s.ID);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->LastSeen, f.clock->Now());
  EXPECT_EQ(got->Created, s.Created);

  f.clock->Advance(hours(1) + nanoseconds(1));
  EXPECT_EQ(f.store.Get(s.ID), std::nullopt);
  EXPECT_EQ(f.store.Len(), 0u);  // removed, not just refused
  // This call takes the unknown-token path, as the one before it erased the entry.
  EXPECT_EQ(f.store.Get(s.ID), std::nullopt);
}

TEST(StoreGet, AbsoluteLimitEndsBusySession) {
  Fixture f;
  Session s = f.Create();
  // 24 steps of 30 minutes make exactly 12 hours, so the last Get in the loop sits on the absolute
  // limit and still succeeds. One nanosecond later the session has been idle for just that
  // nanosecond, so only the absolute limit can end it.
  for (int i = 0; i < 24; ++i) {  // in use every half hour for 12 hours
    f.clock->Advance(minutes(30));
    ASSERT_TRUE(f.store.Get(s.ID).has_value()) << i;
  }
  f.clock->Advance(nanoseconds(1));
  EXPECT_EQ(f.store.Get(s.ID), std::nullopt);
}

TEST(StoreGet, WallClockChangeNeitherExpiresNorExtends) {
  Fixture f;
  Session s = f.Create();
  // Moves the wall clock alone by 100 days. Expiry measured on it would end the session here.
  f.clock->SetWall(s.Created + hours(24 * 100));  // clock set forward
  auto got = f.store.Get(s.ID);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->LastSeen, s.Created + hours(24 * 100));  // shown as the wall clock says

  f.clock->SetWall(s.Created - hours(24 * 100));  // and far back
  // The wall clock now stands before the session's creation, yet the idle limit still applies,
  // because it counts monotonic time since the last Get.
  f.clock->Advance(hours(1) + seconds(1));
  EXPECT_EQ(f.store.Get(s.ID), std::nullopt);
}

TEST(StoreGet, ReturnsCopies) {
  Fixture f;
  Session s = f.Create();
  auto got = f.store.Get(s.ID);
  ASSERT_TRUE(got.has_value());
  // Edits the returned value only; the second Get shows whether the edits reached the store.
  got->Username = "mallory";
  got->Level = "admin";
  got->PendingMFA = true;
  auto again = f.store.Get(s.ID);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Username, "alice");
  EXPECT_FALSE(again->PendingMFA);
}

TEST(StoreUpdate, ChangesOnlyItsFieldsUnderTheLock) {
  Fixture f;
  Session s = f.Create();
  // Without this gap a wrongly renewed LastSeen would equal the old one and the comparison below
  // could not notice.
  f.clock->Advance(minutes(10));
  auto got = f.store.Update(s.ID, [](SessionChange& c) {
    EXPECT_EQ(c.Username, "alice");  // sees the current values
    // Saved before Username is overwritten in the next statement.
    c.LoginAs = c.Username;
    c.Username = "bob";
    c.Level = c.MaxLevel = "user";
    c.PendingMFA = true;
    c.ActiveDomain = "example.com";
  });
  ASSERT_TRUE(got.has_value());
  // Starts from the created session, so comparing whole values also covers the fields that Update
  // must leave alone.
  Session want = s;
  want.Username = "bob";
  want.LoginAs = "alice";
  want.Level = want.MaxLevel = "user";
  want.PendingMFA = true;
  want.ActiveDomain = "example.com";
  EXPECT_EQ(*got, want);  // LastSeen not renewed, ID and CSRF unchanged
  auto stored = f.store.Get(s.ID);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->Username, "bob");
  EXPECT_EQ(stored->ActiveDomain, "example.com");
}

TEST(StoreUpdate, DeletedTokenChangesNothing) {
  Fixture f;
  Session s = f.Create();
  f.store.Delete(s.ID);
  bool called = false;
  // The flag tells a callback that never ran from one that ran and had its result dropped.
  EXPECT_EQ(f.store.Update(s.ID, [&](SessionChange&) { called = true; }), std::nullopt);
  EXPECT_FALSE(called);
  EXPECT_EQ(f.store.Len(), 0u);
  f.store.Delete(s.ID);  // again: nothing happens
  f.store.Delete("");
}

TEST(StoreUpdate, ConcurrentChangesAreNotLost) {
  Fixture f;
  Session s = f.Create();
  std::vector<std::thread> threads;
  // Each update reads the string and writes it back longer. If two overlapped, one "x" would
  // vanish and the final length would fall short of 8 * 200 = 1600. The Get calls add copying and
  // renewal in between.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        f.store.Update(s.ID, [](SessionChange& c) { c.ActiveDomain += "x"; });
        f.store.Get(s.ID);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto got = f.store.Get(s.ID);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ActiveDomain.size(), 8u * 200u);
}

TEST(StoreDeleteOthers, KeepsCallerAndOtherNames) {
  Fixture f;
  Session mine = f.Create("alice");
  f.Create("alice");
  f.Create("alice");
  Session bob = f.Create("bob");
  Session as_alice = f.Create("admin");
  // The admin's session now acts as alice. Removal goes by Username, so it counts as one of hers
  // although admin signed in.
  f.store.Update(as_alice.ID, [](SessionChange& c) {
    c.LoginAs = "admin";
    c.Username = "alice";
  });

  // Four sessions carry the name alice by now; the kept one leaves three to remove.
  EXPECT_EQ(f.store.DeleteOthers("alice", mine.ID), 3u);  // two own, one login-as
  EXPECT_TRUE(f.store.Get(mine.ID).has_value());
  EXPECT_TRUE(f.store.Get(bob.ID).has_value());
  EXPECT_FALSE(f.store.Get(as_alice.ID).has_value());
  EXPECT_EQ(f.store.DeleteOthers("nobody", mine.ID), 0u);

  EXPECT_EQ(f.store.DeleteOthers("alice", ""), 1u);  // empty keep keeps none
  EXPECT_FALSE(f.store.Get(mine.ID).has_value());
  EXPECT_EQ(f.store.Len(), 1u);
}

TEST(StoreList, NeverShowsTokens) {
  Fixture f;
  Session a1 = f.Create("alice");
  Session a2 = f.Create("alice");
  f.Create("bob");
  // Marks one of the two sessions, since with ID and CSRF emptied they could not be told apart in
  // the list.
  f.store.Update(a2.ID, [](SessionChange& c) { c.ActiveDomain = "a2.example"; });

  std::vector<Session> list = f.store.List("alice");
  ASSERT_EQ(list.size(), 2u);
  std::vector<std::string> domains;
  for (const Session& s : list) {
    EXPECT_EQ(s.ID, "");
    EXPECT_EQ(s.CSRF, "");
    EXPECT_EQ(s.Username, "alice");
    domains.push_back(s.ActiveDomain);
  }
  // Order is left open because the store walks an unordered map.
  EXPECT_THAT(domains, UnorderedElementsAre("", "a2.example"));
  EXPECT_TRUE(f.store.List("carol").empty());
  EXPECT_TRUE(f.store.List("Alice").empty());   // exact names
  EXPECT_TRUE(f.store.Get(a1.ID).has_value());  // the stored tokens are intact
}

TEST(StoreJSON, FieldOrderAndNoTokens) {
  Fixture f;
  Session s = f.Create();
  s.PendingMFA = true;
  // ordered_json keeps insertion order, whereas plain json would sort the keys and make the order
  // check meaningless.
  nlohmann::ordered_json j = s;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("ID", "Username", "LoginAs", "Level", "MaxLevel", "CSRF",
                                           "RemoteIP", "UserAgent", "Created", "LastSeen",
                                           "PendingMFA", "ActiveDomain"));
  EXPECT_EQ(j["ID"], "");
  EXPECT_EQ(j["CSRF"], "");
  EXPECT_EQ(j["PendingMFA"], true);
  // The session given to the conversion still holds its real token, so searching the whole text
  // would also find it under another key.
  EXPECT_EQ(j.dump().find(s.ID), std::string::npos);
  EXPECT_TRUE(j["Created"].is_string());
}

TEST(StoreReap, RemovesOnlyExpired) {
  Fixture f;
  Session idle = f.Create("idle");
  f.clock->Advance(minutes(50));
  Session fresh = f.Create("fresh");
  Session busy = f.Create("busy");
  f.clock->Advance(minutes(20));  // idle: 70 min unused; the others 20 min
  f.store.Reap();
  EXPECT_EQ(f.store.Len(), 2u);
  EXPECT_TRUE(f.store.Get(fresh.ID).has_value());
  EXPECT_TRUE(f.store.Get(busy.ID).has_value());
  // List does not check limits, so an empty result proves that Reap removed the entry. Get would
  // answer nullopt for an expired entry even if it were still stored.
  EXPECT_TRUE(f.store.List("idle").empty());
}

TEST(StoreReap, ThreadRunsAndStopsPromptly) {
  auto clock = std::make_shared<FakeClock>();
  auto store = std::make_unique<Store>(hours(1), hours(12), clock, std::chrono::milliseconds(5));
  ASSERT_TRUE(store->Create("alice", "user", "user", "", "").has_value());
  clock->Advance(hours(2));
  // Polls for at most about two seconds (400 * 5 ms) and stops as soon as the store is empty. Len
  // removes nothing itself, so the count can reach zero only through the reaper thread.
  for (int i = 0; i < 400 && store->Len() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(store->Len(), 0u);

  // With the real 60-second interval, destruction does not wait for a tick.
  auto slow = std::make_unique<Store>(hours(1), hours(12), clock);
  // Measured on the real steady clock, as the fake one stands still. The bound is loose for slow
  // machines but far below the 60-second interval.
  auto start = std::chrono::steady_clock::now();
  slow.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(2));
}

}  // namespace
}  // namespace zorvik::auth
