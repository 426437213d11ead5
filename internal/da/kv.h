// DirectAdmin's plain-text data formats: ordered key=value files, list files,
// URL-encoded record lists, counter and trimmed single-value files, plus the
// lenient number readers and the atomic file writer every write goes through.
//
// The helpers parse and format only; none keeps state between calls. A KV or
// RecordList belongs to its reader and is not safe for concurrent change.
#ifndef ZORVIK_INTERNAL_DA_KV_H_
#define ZORVIK_INTERNAL_DA_KV_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::da {

// Longest line (not counting its line feed) the key=value and record-list
// readers accept; a line of this many bytes or more ends the read.
inline constexpr size_t kMaxKVLine = 16 * 1024 * 1024;
// The same limit for list files.
inline constexpr size_t kMaxListLine = 64 * 1024;

// The contents of one key=value file: keys in order of first appearance and
// their values. Keys and values are kept byte for byte (not trimmed,
// case-sensitive, possibly empty). The format has no escaping, so the text
// forms (Bytes, BytesSorted) refuse what it cannot carry: a key or value
// holding a carriage return, line feed or NUL byte, a key holding "=" and a
// key starting with "#". Writers validate what they store before it reaches a
// KV; the refusal is the last line of defence.
class KV {
 public:
  KV() = default;

  // The value; "" when the key is absent.
  std::string Get(std::string_view key) const;
  // The value when the key exists, even when it is empty.
  std::optional<std::string> Lookup(std::string_view key) const;
  // The stored value whenever the key exists (even ""), else `def`.
  std::string GetDefault(std::string_view key, std::string_view def) const;
  bool Has(std::string_view key) const;
  // Replaces the value; a new key is appended to the order.
  void Set(std::string_view key, std::string_view value);
  // Removes the key; the other keys keep their order. Absent: no change.
  void Delete(std::string_view key);
  // A copy of the key order.
  std::vector<std::string> Keys() const { return keys_; }
  size_t Len() const { return keys_.size(); }
  // A copy of all pairs.
  std::map<std::string, std::string> Map() const;
  // IsTrue(Get(key)).
  bool Bool(std::string_view key) const;
  // "key=value\n" per key in stored order; an empty KV gives "". Fails with
  // the first key (in that order) the format cannot carry, see above:
  //   key "a=b" holds "=" / key "#a" starts with "#" /
  //   key "a\n" holds a line feed / value of "a" holds a NUL byte.
  Result<std::string> Bytes() const;
  // As Bytes, sorted by key in ascending byte order (the form data files use).
  Result<std::string> BytesSorted() const;

 private:
  std::vector<std::string> keys_;
  std::map<std::string, std::string, std::less<>> vals_;
};

// An empty KV.
inline KV NewKV() { return KV(); }

// Parses key=value text: lines split at line feeds (a last line without one
// counts), trailing carriage returns removed, empty lines and lines whose first
// byte is "#" skipped, each line cut at its first "=" (no "=": empty value); a
// repeated key keeps its first position and takes its last value. A line of
// kMaxKVLine bytes or more ends the parse with an error; `so_far`, when given,
// then receives the keys read before that line (it is set on success too).
Result<KV> ParseKV(std::string_view text, KV* so_far = nullptr);

// Opens and parses a key=value file, streaming it line by line. When the file
// cannot be opened the error is the open error (IsNotExist() tells a missing
// file). A read failure part way (an I/O error, a line that is too long)
// returns the error; `so_far`, when given, receives the keys read before it.
Result<KV> ReadKV(std::string_view path, KV* so_far = nullptr);

// As ReadKV, but a file that does not exist gives an empty KV and no error.
Result<KV> ReadKVOptional(std::string_view path, KV* so_far = nullptr);

// Writes kv.BytesSorted() to `path` through WriteFileAtomic with `mode`; when
// BytesSorted fails, its error and nothing written.
Result<void> WriteKV(std::string_view path, const KV& kv, mode_t mode);

// True when the text, trimmed and lower-cased, is "1", "on", "yes", "true" or
// "enabled".
bool IsTrue(std::string_view s);

// The entries of a list file: each line (up to kMaxListLine) trimmed of white
// space, empty lines dropped; "#" has no meaning. A missing file gives an
// empty list and no error; other open errors are returned. A read failure part
// way returns the error, with the entries read before it in `so_far`.
Result<std::vector<std::string>> ReadList(std::string_view path,
                                          std::vector<std::string>* so_far = nullptr);

// Entries joined by line feeds with a final line feed; no entries give "".
// An entry holding a carriage return, line feed or NUL byte fails the whole
// join: entry "a\rb" holds a carriage return.
Result<std::string> joinLines(const std::vector<std::string>& lines);

// The error for the first carriage return, line feed or NUL byte of `text`
// ("<what> holds a line feed"), or nothing when it holds none. `what` names
// the text for the message, e.g. `key "ips"`. The check every writer of a
// line-based format applies to what it stores.
Result<void> CheckLineSafe(std::string_view what, std::string_view text);

// One record of a record list: each key with its values in order. Keys are
// kept in ascending byte order, the order EncodeRecord writes.
using Record = std::map<std::string, std::vector<std::string>, std::less<>>;

// The first value of `key` in the record; "" when absent.
std::string RecordValue(const Record& rec, std::string_view key);

// Decodes one URL query string ("a=1&b=x+y"). A pair holding ";" is an error;
// an empty pair is skipped; a pair without "=" is a key with an empty value; a
// malformed "%" escape is an error and its pair is skipped. Decoding goes on
// after an error: the first error is returned, and `so_far`, when given,
// receives the pairs that decoded.
Result<Record> ParseRecord(std::string_view text, Record* so_far = nullptr);

// Encodes a record: keys in ascending byte order, one key=value pair per value
// in stored order, joined by "&"; every byte except ASCII letters, digits,
// "-", "_", "." and "~" escaped ("+" for a space, "%XX" upper-case otherwise).
// An empty record gives "".
std::string EncodeRecord(const Record& rec);

// The contents of one record-list file: one "name=<encoded record>" line per
// name. Records are URL-encoded and may hold any bytes; the name is written as
// it stands, so Bytes refuses a name holding a carriage return, line feed,
// NUL byte or "=", and one starting with "#".
struct RecordList {
  // Record names in file order, without duplicates.
  std::vector<std::string> Names;
  std::map<std::string, Record, std::less<>> Records;

  // The record, or nullptr. The pointer is valid until the list changes.
  const Record* Get(std::string_view name) const;
  // Replaces the record; a new name is appended to Names.
  void Set(std::string_view name, Record rec);
  // Removes the name; the other names keep their order. Absent: no change.
  void Delete(std::string_view name);
  // "name=" EncodeRecord "\n" per name in Names order; the first name the
  // format cannot carry (above) fails it: name "a=b" holds "=".
  Result<std::string> Bytes() const;
};

// Reads a record-list file: trailing carriage returns and line feeds removed,
// empty, "#" and "="-less lines skipped, each line cut at its first "=" into
// the name (not trimmed) and the record. A repeated name keeps its first
// position and its last record. A missing file gives an empty list and no
// error; other open errors are returned. A record that does not decode fails
// the whole read: "<path>: bad record <quoted name>: <decoder error>". A read
// failure part way (a line of kMaxKVLine bytes or more) returns the error,
// with the list read before it in `so_far`.
Result<RecordList> ReadRecordList(std::string_view path, RecordList* so_far = nullptr);

// The decimal counter of a counter file: the whole file trimmed, then an
// optional sign and at least one digit from the start (text after the digits
// is ignored). Every read error (a missing file included), an empty file, text
// not starting with a sign or digit and a number beyond 64 bits are errors.
Result<int64_t> ReadNumber(std::string_view path);

// The whole file trimmed of surrounding white space; a missing file is an
// error.
Result<std::string> ReadTrimmed(std::string_view path);

// The base-10 64-bit integer of the trimmed text (optional sign); 0 when it is
// not a number; beyond the 64-bit range, the largest or smallest value.
int64_t parseInt(std::string_view s);

// The 64-bit float of the trimmed text; 0 when it is not a number.
double parseFloat(std::string_view s);

// The whole file at once (the data tree's own small files: counters, trimmed
// values, name:value lines). Errors: "open <path>: ...", "read <path>: ...".
// Files an account controls need a size cap instead.
Result<std::string> ReadWholeFile(std::string_view path);

// Replaces the file at `path` atomically with `data` and mode `mode` exactly
// (the umask plays no part). The data goes to a fresh temporary file
// ".<base>.tmp-<n>" in the same directory, created exclusively with mode 0600
// and without following a symbolic link, written, chmod-ed, flushed and
// closed; when the target exists, the temporary file takes its owner and group
// (failure ignored); then it is renamed over the target (a symbolic link at
// the target is replaced, not written through) and the directory is flushed
// (failure ignored).
//
// On failure the temporary file is removed and the target keeps its old
// content, owner and mode. Errors: "create temp for <path>: ...",
// "write <path>: ...", "chmod <path>: ...", "fsync <path>: ...",
// "close <path>: ...", "rename <path>: ...".
Result<void> WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_KV_H_
