/*
 * Turns the text of an Exim queue listing into message records, and turns a chosen action on the
 * queue into a set of exim commands. The two halves meet in the message id: the same check
 * recognises a message's first line in the listing and screens the ids selected for an action. The
 * frozen flag read from the listing lets FrozenIDs collect ids, the kind of list the delete_frozen
 * action takes. Nothing is kept between calls.
 */
#include "internal/mail/queue.h"

#include <fmt/core.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/base/strings.h"
#include "internal/da/patterns.h"

namespace zorvik::mail {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The words of a line, split at runs of white space.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) i++;
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) i++;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Removes any run of angle brackets at both ends, so the empty sender "<>" becomes an empty
// string.
std::string_view StripAngles(std::string_view s) {
  while (!s.empty() && (s.front() == '<' || s.front() == '>')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '<' || s.back() == '>')) s.remove_suffix(1);
  return s;
}

// Option of each action that names its messages.
const char* OptionOf(std::string_view action) {
  if (action == "deliver") return "-M";
  if (action == "delete") return "-Mrm";
  if (action == "freeze") return "-Mf";
  if (action == "thaw") return "-Mt";
  // Null tells QueueActionSet that the action takes no selected ids, or is unknown.
  return nullptr;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const QueueMessage& m) {
  j = nlohmann::ordered_json::object();
  j["id"] = m.ID;
  j["age"] = m.Age;
  j["size"] = m.Size;
  j["sender"] = m.Sender;
  // An empty recipient list is written as null, not as an empty array.
  if (m.Recipients.empty()) {
    j["recipients"] = nullptr;
  } else {
    j["recipients"] = m.Recipients;
  }
  j["frozen"] = m.Frozen;
}

bool ValidQueueID(std::string_view id) { return da::Matches(da::PatternId::kEximMessageID, id); }

// A first line with age, size and id opens a message, the lines after it add recipients, and a
// blank line or the end of the text closes it. Text before the first message is skipped.
std::vector<QueueMessage> parseEximQueue(std::string_view text) {
  std::vector<QueueMessage> out;
  std::optional<QueueMessage> cur;
  auto close = [&] {
    if (cur) out.push_back(std::move(*cur));
    // A moved-from optional still counts as filled, so without the reset the next close would push
    // an emptied message.
    cur.reset();
  };
  size_t pos = 0;
  // The bound includes text.size(), so a text ending in a newline gets one more pass with an empty
  // line, which merely closes the open message.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;

    if (TrimSpace(line).empty()) {
      close();
      continue;
    }
    const bool indented = line[0] == ' ' || line[0] == '\t';
    // An indented line can open a message only while none is open, as the listing may pad the age
    // with spaces. Inside a message, indentation means a recipient, whatever the words look like.
    if (!indented || !cur) {
      std::vector<std::string_view> words = Words(line);
      if (words.size() >= 3 && ValidQueueID(words[2])) {
        close();
        cur.emplace();
        cur->Age = std::string(words[0]);
        cur->Size = std::string(words[1]);
        cur->ID = std::string(words[2]);
        if (words.size() >= 4) cur->Sender = std::string(StripAngles(words[3]));
        cur->Frozen = line.find("*** frozen ***") != std::string_view::npos;
        continue;
      }
      if (!cur) continue;
    }
    std::string_view rcpt = TrimSpace(line);
    // Exim marks recipients already delivered with "D"; the mark is dropped, so they are listed
    // like the pending ones.
    if (rcpt.starts_with("D ")) rcpt.remove_prefix(2);
    if (!rcpt.empty()) cur->Recipients.emplace_back(rcpt);
  }
  close();
  return out;
}

std::vector<std::string> FrozenIDs(const std::vector<QueueMessage>& messages) {
  std::vector<std::string> out;
  for (const QueueMessage& m : messages) {
    if (m.Frozen) out.push_back(m.ID);
  }
  return out;
}

// The limit counts bytes and applies before the note is added, so a cut body ends up 16 bytes over
// kMaxMessageBody.
std::string CapMessageBody(std::string body) {
  if (body.size() <= kMaxMessageBody) return body;
  body.resize(kMaxMessageBody);
  body += "\n\xE2\x80\xA6 (truncated)";
  return body;
}

Result<da::ChangeSet> QueueActionSet(std::string_view exim, std::string_view action,
                                     const std::vector<std::string>& ids,
                                     const std::vector<std::string>& frozen) {
  da::ChangeSet set;
  set.Title = fmt::format("Mail queue: {}", action);
  // Runs before the action is looked at, so one bad id fails any action, even flush, which does
  // not use ids.
  for (const std::string& id : ids) {
    if (!ValidQueueID(id)) return Fail(Errorf("invalid message id {}", id));
  }
  if (const char* option = OptionOf(action)) {
    if (ids.empty()) return Fail(Error("no messages selected"));
    // The text spells out the number, so it has to change together with kMaxIDsPerAction.
    if (ids.size() > kMaxIDsPerAction) return Fail(Error("at most 500 messages per action"));
    std::vector<std::string> args{option};
    args.insert(args.end(), ids.begin(), ids.end());
    set.Run(fmt::format("{} {} message(s)", action, ids.size()), std::string(exim),
            std::move(args));
    return set;
  }
  if (action == "flush") {
    // With -qff Exim tries every queued message, including frozen ones and those whose retry time
    // has not come.
    set.Run("run the queue now", std::string(exim), {"-qff"});
    return set;
  }
  if (action == "delete_frozen") {
    // Splits the list to keep each command within the limit: at 500 per command, 1200 ids give
    // 500, 500 and 200. An empty list gives a set without commands, not an error.
    for (size_t i = 0; i < frozen.size(); i += kMaxIDsPerAction) {
      const size_t n = std::min(kMaxIDsPerAction, frozen.size() - i);
      std::vector<std::string> args{"-Mrm"};
      args.insert(args.end(), frozen.begin() + i, frozen.begin() + i + n);
      set.Run(fmt::format("delete {} frozen message(s)", n), std::string(exim), std::move(args));
    }
    return set;
  }
  return Fail(Error("unknown action"));
}

}  // namespace zorvik::mail
