// exim's queue as the administrator sees it: the listing of `exim -bp`, the
// message view and the change sets of the queue actions.
//
// Message ids pass da::PatternId::kEximMessageID (six, six to eleven and two
// to four letters or digits: the 16-character ids of exim 4.96 and the
// 23-character ids of 4.97 and later) before they reach a command, and each
// id is one argument of its own, so no id can become an option of exim.
#ifndef ZORVIK_INTERNAL_MAIL_QUEUE_H_
#define ZORVIK_INTERNAL_MAIL_QUEUE_H_

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"

namespace zorvik::mail {

// One message of the queue listing. JSON keys in field order: id, age, size,
// sender, recipients (null when none), frozen.
struct QueueMessage {
  std::string ID;
  std::string Age;   // first column as exim prints it ("2h")
  std::string Size;  // second column ("1.2K")
  // The fourth column without leading and trailing "<" and ">"; "" for a
  // bounce ("<>") or when the column is missing.
  std::string Sender;
  std::vector<std::string> Recipients;  // in listing order, "D " marks removed
  bool Frozen = false;                  // the header line holds "*** frozen ***"
};
void to_json(nlohmann::ordered_json& j, const QueueMessage& m);

// True when `id` is a queue message id as a whole (a trailing line feed fails).
bool ValidQueueID(std::string_view id);

// Parses the output of `exim -bp`. A header line is one not indented (or any
// line while no message is open) whose third word is a message id; indented
// lines and other lines of an open message are its recipients; a blank line
// closes the message. Never fails: what is not understood is skipped. An
// empty list when nothing is found.
std::vector<QueueMessage> parseEximQueue(std::string_view text);

// The ids of the frozen messages of a listing, in listing order.
std::vector<std::string> FrozenIDs(const std::vector<QueueMessage>& messages);

// A message view's body: at most kMaxMessageBody bytes, then "\n… (truncated)"
// when it was longer.
inline constexpr size_t kMaxMessageBody = 200000;
std::string CapMessageBody(std::string body);

// Ids per exim command of an action.
inline constexpr size_t kMaxIDsPerAction = 500;

// The change set of a queue action, titled "Mail queue: " + action. Every id
// is checked first, for every action ("invalid message id " + the entry);
// then by action:
//   "deliver" -M, "delete" -Mrm, "freeze" -Mf, "thaw" -Mt: one command with
//     the ids in request order ("no messages selected" without ids, "at most
//     500 messages per action" above 500), reason "<action> <n> message(s)";
//   "flush": `exim -qff`, reason "run the queue now" (ids ignored);
//   "delete_frozen": `exim -Mrm` over `frozen` (the frozen ids of a listing
//     the caller took) in batches of at most 500 in order, so a large queue
//     never passes the kernel's argument limit, each "delete <n> frozen
//     message(s)"; no frozen ids give an empty set;
//   other: "unknown action".
Result<da::ChangeSet> QueueActionSet(std::string_view exim, std::string_view action,
                                     const std::vector<std::string>& ids,
                                     const std::vector<std::string>& frozen);

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_QUEUE_H_
