// RegistrationPolicy: reading the rules (every mistake named with its line), deciding by the
// first rule that matches, and the example policy shipped for a system-wide registry.
#include "registry/daemon/registration_policy.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quenda {
namespace {

// A user database of three users and two groups; alice is listed in group quenda.
class FakeAccounts final : public AccountLookup {
 public:
  // Only the three names in the table resolve, so any other user word, such as "mallory", gets
  // nullopt.
  std::optional<uid_t> userId(const std::string& name) const override {
    static const std::map<std::string, uid_t> kUsers = {
        {"root", 0}, {"alice", 1000}, {"bob", 1001}};
    const auto found = kUsers.find(name);
    return found == kUsers.end() ? std::nullopt : std::optional<uid_t>(found->second);
  }
  // Only quenda (900) and staff (50) resolve; "wheel" and every other group name give nullopt.
  std::optional<gid_t> groupId(const std::string& name) const override {
    if (name == "quenda")
      return 900;
    if (name == "staff")
      return 50;
    return std::nullopt;
  }
  // Only group 900 lists a member, alice (1000). Staff lists nobody, so the only way a caller can
  // match the staff rule is through its own group.
  std::vector<uid_t> groupMembers(gid_t group) const override {
    return group == 900 ? std::vector<uid_t>{1000} : std::vector<uid_t>{};
  }
};

constexpr CallerIdentity kRoot{0, 1, 1, 0};
constexpr CallerIdentity kAlice{1000, 2, 2, 1000};
constexpr CallerIdentity kBob{1001, 3, 3, 1001};
// Shares bob's user id 1001, but its last field is 50, the id FakeAccounts gives staff; this is
// the only caller that passes the staff rule.
constexpr CallerIdentity kBobAsStaff{1001, 4, 4, 50};

// Parses text against FakeAccounts and returns the policy. EXPECT rather than ASSERT lets the
// parser's error message appear in the failure, and the test goes on with whatever policy came
// back.
RegistrationPolicy parsed(const std::string& text) {
  RegistrationPolicy policy;
  std::string error;
  EXPECT_EQ(RegistrationPolicy::parse(text, FakeAccounts(), &policy, &error), kOk) << error;
  return policy;
}

// Reports only the allowed flag; the tests call decide directly when they check any_process.
bool allows(const RegistrationPolicy& policy, const char* name, const CallerIdentity& caller) {
  return policy.decide(String16(name), caller).allowed;
}

// A default-constructed policy, with no text parsed, allows every caller but never grants
// any_process.
TEST(RegistrationPolicy, WithoutAFileEveryUserMayRegisterEveryNameFromItsOwnProcess) {
  const RegistrationPolicy open;
  for (const CallerIdentity& caller : {kRoot, kAlice, kBob}) {
    const RegistrationPolicy::Decision decision = open.decide(String16("any.name"), caller);
    EXPECT_TRUE(decision.allowed);
    EXPECT_FALSE(decision.any_process);
  }
}

TEST(RegistrationPolicy, TheFirstMatchingRuleDecidesAndNoMatchRefuses) {
  // The lines use spaces, tabs and trailing comments as separators. The deny for
  // org.example.secret comes before alice's prefix rule, which would otherwise match it too.
  const RegistrationPolicy policy = parsed(
      "  # leading blanks and comments are fine\n"
      "\n"
      "deny user alice name org.example.secret\n"
      "allow user alice prefix org.example.   # a trailing comment\n"
      "allow\tuser\t1001\tname\tbob.only any-process\n"
      "allow group quenda name shared\n"
      "allow group staff prefix staff.\n");
  EXPECT_TRUE(allows(policy, "org.example.thing", kAlice));
  EXPECT_FALSE(allows(policy, "org.example.secret", kAlice));
  // Refused because the prefix includes its trailing dot, and "org.examplex" has no dot after
  // "example".
  EXPECT_FALSE(allows(policy, "org.examplex", kAlice));
  EXPECT_FALSE(allows(policy, "org.example.thing", kBob));
  EXPECT_TRUE(allows(policy, "bob.only", kBob));
  EXPECT_TRUE(policy.decide(String16("bob.only"), kBob).any_process);
  EXPECT_FALSE(policy.decide(String16("org.example.thing"), kAlice).any_process);
  // A name rule matches the whole name only, so bob.only does not cover bob.only.not.
  EXPECT_FALSE(allows(policy, "bob.only.not", kBob));
  // Group by listed membership, and by the caller's own group.
  EXPECT_TRUE(allows(policy, "shared", kAlice));
  EXPECT_FALSE(allows(policy, "shared", kBob));
  EXPECT_TRUE(allows(policy, "staff.tool", kBobAsStaff));
  EXPECT_FALSE(allows(policy, "staff.tool", kBob));
  // No rule for root here: refused like anyone else.
  EXPECT_FALSE(allows(policy, "org.example.thing", kRoot));
  // An empty policy refuses everything.
  EXPECT_FALSE(allows(parsed("# nothing\n"), "x", kRoot));
}

TEST(RegistrationPolicy, NonAsciiNamesAndPrefixesCompareByCharacter) {
  // A prefix holding a multibyte character matches a name that starts with the same bytes. The
  // all-ASCII spelling on the next line does not match.
  const RegistrationPolicy policy = parsed("allow user * prefix caf\xc3\xa9.\n");
  EXPECT_TRUE(allows(policy, "caf\xc3\xa9.menu", kBob));
  EXPECT_FALSE(allows(policy, "cafe.menu", kBob));
}

TEST(RegistrationPolicy, EveryMistakeIsNamedWithItsLine) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"permit user root any", "1: unknown rule \"permit\", expected allow or deny"},
      {"# ok\nallow", "2: expected user or group after allow"},
      {"allow usr root any", "1: expected user or group after allow"},
      {"allow user", "1: expected a user name or id after user"},
      {"allow user mallory any", "1: unknown user \"mallory\""},
      {"allow group wheel any", "1: unknown group \"wheel\""},
      {"allow group * any", "1: unknown group \"*\""},
      {"allow user root", "1: expected name, prefix or any after the user"},
      {"allow user root names x", "1: expected name, prefix or any after the user"},
      {"allow user root name", "1: expected the text after name"},
      {"allow user root prefix \xe2\x80\xae", "1: \"\\u{202e}\" cannot be part of a name"},
      {"allow user root name a\xffz", "1: \"a\xef\xbf\xbdz\" cannot be part of a name"},
      {"allow user root any always", "1: unexpected \"always\", only any-process may follow"},
      {"deny user root any any-process", "1: any-process belongs to allow rules"},
      {"allow user root any any-process extra", "1: unexpected \"extra\" at the end of the rule"},
      {"allow user root any\r\n", "1: control character in the line"},
      {"allow user 4294967295 any", "1: unknown user \"4294967295\""},
  };
  for (const auto& bad : cases) {
    // A fresh policy and error for each case, so no result carries over into the next case.
    RegistrationPolicy policy;
    std::string error;
    EXPECT_EQ(RegistrationPolicy::parse(bad.text, FakeAccounts(), &policy, &error), kBadValue)
        << bad.text;
    EXPECT_EQ(error, bad.error) << bad.text;
  }
}

// `#` starts a comment only where it starts a word; inside a word it is part of it.
TEST(RegistrationPolicy, AHashStartsACommentOnlyAtTheStartOfAWord) {
  // The first line starts with #, so it is a whole comment and grants nothing. That is why root is
  // refused at the end of this test.
  const RegistrationPolicy policy = parsed(
      "#allow user * any\n"
      "allow user bob name c#sharp # the rest is a comment\n"
      "allow user alice name tail#\t#comment\n");
  EXPECT_TRUE(allows(policy, "c#sharp", kBob));
  EXPECT_FALSE(allows(policy, "c", kBob));
  EXPECT_TRUE(allows(policy, "tail#", kAlice));
  EXPECT_FALSE(allows(policy, "any.other", kRoot));
}

TEST(RegistrationPolicy, AnErrorQuotesAtMostAFewDozenCharactersOfAWord) {
  RegistrationPolicy policy;
  std::string error;
  // The word is 900000 characters long. The error quotes only its first 48, followed by "...".
  const std::string huge(900'000, 'w');
  ASSERT_EQ(
      RegistrationPolicy::parse("allow user root name " + huge, FakeAccounts(), &policy, &error),
      kBadValue);
  EXPECT_EQ(error, "1: \"" + std::string(48, 'w') + "...\" cannot be part of a name");
}

TEST(RegistrationPolicy, LoadTakesOnlyARegularFileOfAtMostOneMebibyte) {
  // Putting the pid in the folder name keeps concurrent runs apart; mkdir fails if the folder
  // already exists.
  const std::string folder = ::testing::TempDir() + "policy-load-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string fits = folder + "/fits";
  const std::string rule = "allow user bob any\n";
  // The padding newlines plus the rule come to exactly kMaxPolicyBytes bytes. The larger file is
  // one newline past that limit.
  std::ofstream(fits) << std::string(RegistrationPolicy::kMaxPolicyBytes - rule.size(), '\n')
                      << rule;
  const std::string larger = folder + "/larger";
  std::ofstream(larger) << std::string(RegistrationPolicy::kMaxPolicyBytes + 1, '\n');
  const struct {
    std::string path;
    status_t status;
    std::string error;
  } cases[] = {
      {fits, kOk, ""},
      {larger, kBadValue, larger + ": larger than 1048576 bytes"},
      {folder, kBadValue, folder + ": not a regular file"},
      {"/nonexistent/policy", -ENOENT,
       "/nonexistent/policy: cannot read: No such file or directory"},
  };
  for (const auto& each : cases) {
    RegistrationPolicy policy;
    std::string error;
    EXPECT_EQ(RegistrationPolicy::load(each.path, FakeAccounts(), &policy, &error), each.status)
        << each.path;
    EXPECT_EQ(error, each.error) << each.path;
    // A refused file leaves the open default in force; the one that fits allows only bob.
    EXPECT_EQ(allows(policy, "x", kAlice), each.status != kOk) << each.path;
  }
  ::unlink(fits.c_str());
  ::unlink(larger.c_str());
  ::rmdir(folder.c_str());
}

// The system's database: root's primary group (0) lists no members, and root is in it.
TEST(RegistrationPolicy, SystemGroupsIncludeTheUsersWhosePrimaryGroupTheyAre) {
  // Uses the host's real account database, not FakeAccounts.
  const std::vector<uid_t> members = systemAccounts().groupMembers(0);
  EXPECT_NE(std::find(members.begin(), members.end(), uid_t{0}), members.end());
}

TEST(RegistrationPolicy, TheExampleSystemPolicyLetsRootAndGroupQuendaRegister) {
  // QUENDA_EXAMPLE_POLICY names the file on disk that the test reads. The test parses it with
  // FakeAccounts, where alice is the only member of quenda.
  std::ifstream file(QUENDA_EXAMPLE_POLICY);
  ASSERT_TRUE(file) << QUENDA_EXAMPLE_POLICY;
  std::stringstream text;
  text << file.rdbuf();
  const RegistrationPolicy policy = parsed(text.str());
  EXPECT_TRUE(allows(policy, "org.example.anything", kRoot));
  EXPECT_TRUE(policy.decide(String16("x"), kRoot).any_process);
  EXPECT_TRUE(allows(policy, "org.example.anything", kAlice));
  // Alice is allowed through group quenda but gets no any_process; root gets both.
  EXPECT_FALSE(policy.decide(String16("x"), kAlice).any_process);
  EXPECT_FALSE(allows(policy, "org.example.anything", kBob));
}

}  // namespace
}  // namespace quenda
