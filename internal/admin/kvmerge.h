// Rewriting a key=value file in place: the keys of a KV merged into the file's
// text so that its comments, blank lines and key order survive.
#ifndef ZORVIK_INTERNAL_ADMIN_KVMERGE_H_
#define ZORVIK_INTERNAL_ADMIN_KVMERGE_H_

#include <string>
#include <string_view>

#include "internal/da/kv.h"

namespace zorvik::admin {

// The new text of the file at `path` holding exactly the keys of `kv`; writes
// nothing. The file is read whole (a read failure counts as empty text), its
// final line feeds removed and the rest split at line feeds. In line order: a
// line that is empty or starts with "#" once trimmed stays as it is; any other
// line's key is the trimmed line up to its first "=" (the whole trimmed line
// without one; not trimmed again, like ParseKV's keys), and the
// line becomes "key=value" from `kv` the first time the key is met, and is
// dropped otherwise (a key `kv` lacks, or a second line of one key). The keys
// of `kv` not met are appended in `kv`'s order. The lines are joined by line
// feeds with one at the end. Callers pass values the format can carry (no
// CR, LF or NUL; kv's own writers refuse those).
std::string mergeKVIntoFile(std::string_view path, const da::KV& kv);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_KVMERGE_H_
