// Helpers of the account views: the text match of the account search and the
// small thread pool that reads the rows of the account lists.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_VIEWS_H_
#define ZORVIK_INTERNAL_ACCOUNTS_VIEWS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace zorvik::accounts {

// The position, in characters, of the first occurrence of `sub` in `s`, or
// -1; an empty `sub` is found at 0. Both are decoded from UTF-8 first (each
// byte of an invalid sequence is one U+FFFD); characters are equal when they
// are equal after A-Z are mapped to a-z. Nothing else is folded and no
// character has a special meaning: "." or "*" match only themselves.
int64_t indexFold(std::string_view s, std::string_view sub);

// Whether the search text `q` finds `field`: `field` is at least as long as
// `q` in bytes and indexFold finds `q` in it.
bool searchMatches(std::string_view field, std::string_view q);

// Calls work(i) for every i in [0, n) on a few threads of its own and done(i)
// on the calling thread for i = 0, 1, ..., n-1 in that order, each as soon as
// work(i) has returned; done(i) may read what work(i) wrote. work must be
// safe to run concurrently for different i. Returns once every work and done
// call has returned; an exception of work(i) is rethrown when done(i) is due.
// Small n run on the calling thread alone.
void RunInOrder(size_t n, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& done);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_VIEWS_H_
