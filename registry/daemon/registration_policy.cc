// Reading and applying a registration policy. Reading resolves every user and group name once,
// so that deciding is a walk over the rules with no system call.
#include "registry/daemon/registration_policy.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

#include "base/unique_fd.h"
#include "quenda/quoted_text.h"
#include "quenda/string8.h"
#include "registry/registry_table.h"

namespace quenda {
namespace {

// A quoted word in an error line: enough to find it in the file.
constexpr size_t kMaxQuotedBytes = 48;
// Buffer for one passwd or group entry; large groups need more than sysconf suggests.
constexpr size_t kAccountBuffer = 1 << 16;

// Each look-up uses the reentrant calls with its own 64 KiB buffer; any error, including an entry
// too large for the buffer, reads as unknown.
class SystemAccounts final : public AccountLookup {
 public:
  std::optional<uid_t> userId(const std::string& name) const override {
    std::vector<char> buffer(kAccountBuffer);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr)
      return std::nullopt;
    return found->pw_uid;
  }
  std::optional<gid_t> groupId(const std::string& name) const override {
    std::vector<char> buffer(kAccountBuffer);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr)
      return std::nullopt;
    return found->gr_gid;
  }
  // Members come from two sources: the names listed in the group entry, resolved one by one (a
  // name that does not resolve is skipped), and a scan of every passwd entry for users whose
  // primary group it is.
  std::vector<uid_t> groupMembers(gid_t gid) const override {
    std::vector<char> buffer(kAccountBuffer);
    group entry{};
    group* found = nullptr;
    std::vector<uid_t> members;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
      for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (const std::optional<uid_t> uid = userId(*member); uid.has_value())
          members.push_back(*uid);
      }
    }
    // Users whose primary group it is are not listed in the group entry.
    passwd user{};
    passwd* next = nullptr;
    ::setpwent();
    // The scan ends at the first nonzero return, whether that is the end of the database or an
    // error.
    while (::getpwent_r(&user, buffer.data(), buffer.size(), &next) == 0 && next != nullptr) {
      if (next->pw_gid == gid)
        members.push_back(next->pw_uid);
    }
    ::endpwent();
    // A user who is both listed and has this as primary group appears twice until this sort and
    // unique.
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    return members;
  }
};

// One policy's look-ups: a group named by many rules is resolved once, since resolving it
// walks the whole user database.
class RememberingAccounts final : public AccountLookup {
 public:
  // Only groupMembers is remembered; user and group names pass straight through. One instance
  // lives for one parse, so each reload sees the database afresh.
  explicit RememberingAccounts(const AccountLookup& accounts) : accounts_(accounts) {}
  std::optional<uid_t> userId(const std::string& name) const override {
    return accounts_.userId(name);
  }
  std::optional<gid_t> groupId(const std::string& name) const override {
    return accounts_.groupId(name);
  }
  std::vector<uid_t> groupMembers(gid_t group) const override {
    auto found = members_.find(group);
    // members_ is mutable so that this const override can fill it; each call returns a copy of the
    // remembered list.
    if (found == members_.end())
      found = members_.emplace(group, accounts_.groupMembers(group)).first;
    return found->second;
  }

 private:
  const AccountLookup& accounts_;
  mutable std::map<gid_t, std::vector<uid_t>> members_;
};

// Spaces and tabs separate words, and runs of them count as one: "  allow<tab>user  x" gives
// allow, user and x, and a blank line gives no words.
std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
      ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t')
      ++end;
    if (end > at)
      words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// The whole text must be a decimal number that fits 32 bits: "12a", "+5" and "" fail, as do
// anything past 4294967295 and that all-ones value itself. Since parseRule tries this before a
// name look-up, a numeric word is always taken as an id.
template <typename Id>
std::optional<Id> parseId(std::string_view text) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      value == static_cast<uint32_t>(-1))
    return std::nullopt;
  return static_cast<Id>(value);
}

// The name text of a rule as UTF-16, when the bytes are well-formed UTF-8 and every
// character is one a name may hold.
std::optional<String16> nameText(std::string_view word) {
  String16 text = decodeUtf8(word);
  // Malformed UTF-8 decodes to U+FFFD and so does not survive the way back unchanged.
  if (printableFromUtf16(text.view()).view() != word || !RegistryTable::isValidName(text))
    return std::nullopt;
  return text;
}

std::string quoted(std::string_view word) {
  // Words over 48 bytes are cut, then backed off to a character boundary. With a two-byte
  // character in bytes 46 and 47, the cut keeps 48 bytes, the loop drops byte 47 and the next step
  // drops lead byte 46, leaving 46. A three-byte character starting at 46 leaves the same 46, so a
  // whole character at the edge goes too.
  const bool cut = word.size() > kMaxQuotedBytes;
  if (cut) {
    word = word.substr(0, kMaxQuotedBytes);
    // Not in the middle of a character: drop continuation bytes and the lead byte they follow.
    while (!word.empty() && (static_cast<unsigned char>(word.back()) & 0xC0) == 0x80)
      word.remove_suffix(1);
    if (!word.empty() && static_cast<unsigned char>(word.back()) >= 0xC0)
      word.remove_suffix(1);
  }
  std::string text = quotedPrintable(decodeUtf8(word).view());
  // The ellipsis goes in before the quoted text's final character.
  if (cut)
    text.insert(text.size() - 1, "...");
  return text;
}

// The line without its comment: `#` at the start of a word begins one.
std::string_view withoutComment(std::string_view line) {
  // Only a # that opens a word starts a comment: "a#b" stays whole, while "a #b" keeps "a ".
  for (size_t at = 0; at < line.size(); ++at) {
    if (line[at] == '#' && (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t'))
      return line.substr(0, at);
  }
  return line;
}

}  // namespace

// The accounts object is built on first use and lives until exit, so the reference handed out as
// the gate's default argument stays valid.
const AccountLookup& systemAccounts() {
  static const SystemAccounts accounts;
  return accounts;
}

RegistrationPolicy::RegistrationPolicy() {
  // This is the policy when no file has been read: one rule allowing any user any name, without
  // any-process. parse clears it, so an empty policy file has no rules at all.
  rules_.push_back(Rule{true, Who::kAnyUser, 0, 0, {}, What::kAny, String16(), false});
}

// A rule reads: allow or deny; user with a name, id or *, or group with a name or id; name or
// prefix with its text, or any; then at most any-process, which only allow rules may take.
status_t RegistrationPolicy::parseRule(const std::vector<std::string_view>& words,
                                       const AccountLookup& accounts, Rule* rule,
                                       std::string* reason) {
  size_t at = 0;
  auto next = [&]() -> std::optional<std::string_view> {
    if (at >= words.size())
      return std::nullopt;
    return words[at++];
  };

  // REQUIRES: words is not empty; parse skips empty lines before calling.
  const std::string_view verb = *next();
  if (verb != "allow" && verb != "deny") {
    *reason = "unknown rule " + quoted(verb) + ", expected allow or deny";
    return kBadValue;
  }
  rule->allow = verb == "allow";

  const std::optional<std::string_view> who = next();
  // The account is taken before who is checked, so a bad word in who's place is reported first,
  // and "allow user" with nothing after reports the missing name.
  const std::optional<std::string_view> account = next();
  if (!who.has_value() || (*who != "user" && *who != "group")) {
    *reason = "expected user or group after " + std::string(verb);
    return kBadValue;
  }
  if (!account.has_value()) {
    *reason = "expected a " + std::string(*who) + " name or id after " + std::string(*who);
    return kBadValue;
  }
  const std::string account_name(*account);
  if (*who == "user") {
    // * means any user only; after group it is looked up as a group name.
    if (*account == "*") {
      rule->who = Who::kAnyUser;
    } else {
      rule->who = Who::kUser;
      std::optional<uid_t> uid = parseId<uid_t>(*account);
      if (!uid.has_value())
        uid = accounts.userId(account_name);
      if (!uid.has_value()) {
        *reason = "unknown user " + quoted(*account);
        return kBadValue;
      }
      rule->uid = *uid;
    }
  } else {
    rule->who = Who::kGroup;
    std::optional<gid_t> gid = parseId<gid_t>(*account);
    if (!gid.has_value())
      gid = accounts.groupId(account_name);
    if (!gid.has_value()) {
      *reason = "unknown group " + quoted(*account);
      return kBadValue;
    }
    rule->gid = *gid;
    // Members are resolved now, at read time; a later change to the group is seen only at the next
    // reading.
    rule->members = accounts.groupMembers(*gid);
    // matchesWho binary-searches this list, and an AccountLookup other than the system's may
    // return it unsorted.
    std::sort(rule->members.begin(), rule->members.end());
  }

  const std::optional<std::string_view> what = next();
  if (!what.has_value() || (*what != "name" && *what != "prefix" && *what != "any")) {
    *reason = "expected name, prefix or any after the " + std::string(*who);
    return kBadValue;
  }
  if (*what == "any") {
    rule->what = What::kAny;
  } else {
    rule->what = *what == "name" ? What::kName : What::kPrefix;
    const std::optional<std::string_view> text = next();
    if (!text.has_value()) {
      *reason = "expected the text after " + std::string(*what);
      return kBadValue;
    }
    const std::optional<String16> name = nameText(*text);
    if (!name.has_value()) {
      *reason = quoted(*text) + " cannot be part of a name";
      return kBadValue;
    }
    rule->text = *name;
  }

  rule->any_process = false;
  if (const std::optional<std::string_view> option = next(); option.has_value()) {
    if (*option != "any-process") {
      *reason = "unexpected " + quoted(*option) + ", only any-process may follow";
      return kBadValue;
    }
    if (!rule->allow) {
      *reason = "any-process belongs to allow rules";
      return kBadValue;
    }
    rule->any_process = true;
  }
  if (const std::optional<std::string_view> extra = next(); extra.has_value()) {
    *reason = "unexpected " + quoted(*extra) + " at the end of the rule";
    return kBadValue;
  }
  return kOk;
}

status_t RegistrationPolicy::parse(std::string_view text, const AccountLookup& accounts,
                                   RegistrationPolicy* policy, std::string* error) {
  RegistrationPolicy parsed;
  // This drops the constructor's allow-all rule: a file's rules are the whole policy.
  parsed.rules_.clear();
  const RememberingAccounts remembered(accounts);
  size_t line_number = 0;
  size_t at = 0;
  while (at < text.size()) {
    ++line_number;
    size_t end = text.find('\n', at);
    // A last line without a newline is still read; a final newline ends the loop with no empty
    // extra line.
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    line = withoutComment(line);
    // This check runs after the comment is cut, so such characters are allowed in comments. The
    // length 4 keeps the NUL in the set.
    if (line.find_first_of(std::string_view("\0\r\v\f", 4)) != std::string_view::npos) {
      *error = std::to_string(line_number) + ": control character in the line";
      return kBadValue;
    }
    const std::vector<std::string_view> words = splitWords(line);
    if (words.empty())
      continue;
    Rule rule{};
    std::string reason;
    if (parseRule(words, remembered, &rule, &reason) != kOk) {
      *error = std::to_string(line_number) + ": " + reason;
      return kBadValue;
    }
    parsed.rules_.push_back(std::move(rule));
  }
  *policy = std::move(parsed);
  return kOk;
}

status_t RegistrationPolicy::load(const std::string& path, const AccountLookup& accounts,
                                  RegistrationPolicy* policy, std::string* error) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the daemon at open.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0) {
    const int error_number = errno;
    *error = path + ": cannot read: " + std::strerror(error_number);
    return -error_number;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = path + ": not a regular file";
    return kBadValue;
  }
  if (static_cast<uint64_t>(status.st_size) > kMaxPolicyBytes) {
    *error = path + ": larger than " + std::to_string(kMaxPolicyBytes) + " bytes";
    return kBadValue;
  }
  // The buffer is one byte past the limit, so a file that grew since fstat fills that extra byte
  // and is caught below: length then reaches kMaxPolicyBytes + 1.
  std::string text(kMaxPolicyBytes + 1, '\0');
  size_t length = 0;
  while (length < text.size()) {
    const ssize_t got = ::read(file.get(), text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      const int error_number = errno;
      *error = path + ": cannot read: " + std::strerror(error_number);
      return -error_number;
    }
    if (got == 0)
      break;
    length += static_cast<size_t>(got);
  }
  if (length > kMaxPolicyBytes) {  // it grew while being read
    *error = path + ": larger than " + std::to_string(kMaxPolicyBytes) + " bytes";
    return kBadValue;
  }
  text.resize(length);
  std::string reason;
  if (parse(text, accounts, policy, &reason) != kOk) {
    *error = path + ":" + reason;
    return kBadValue;
  }
  return kOk;
}

bool RegistrationPolicy::matchesWho(const Rule& rule, const CallerIdentity& caller) {
  switch (rule.who) {
    case Who::kAnyUser:
      return true;
    case Who::kUser:
      return caller.uid == rule.uid;
    case Who::kGroup:
      // A group rule matches on the caller's gid field or on a uid in the members resolved at
      // reading; nothing else about the caller is looked at.
      return caller.gid == rule.gid ||
             std::binary_search(rule.members.begin(), rule.members.end(), caller.uid);
  }
  return false;
}

bool RegistrationPolicy::matchesWhat(const Rule& rule, const String16& name) {
  switch (rule.what) {
    case What::kAny:
      return true;
    case What::kName:
      return name == rule.text;
    case What::kPrefix:
      // Prefix compares UTF-16 units: "app." matches "app.x" and "app." itself, but not "ap".
      return name.view().starts_with(rule.text.view());
  }
  return false;
}

RegistrationPolicy::Decision RegistrationPolicy::decide(const String16& name,
                                                        const CallerIdentity& caller) const {
  // The first matching rule wins, in file order: with "deny user 1000 prefix sys." before "allow
  // user * any", user 1000 is refused "sys.log" but allowed "app".
  for (const Rule& rule : rules_) {
    if (matchesWho(rule, caller) && matchesWhat(rule, name))
      return Decision{rule.allow, rule.any_process};
  }
  // When no rule matched, the result is a default-constructed Decision, which an empty policy file
  // always yields.
  return Decision{};
}

}  // namespace quenda
