// Waiting in a test for something another thread or process brings about.
#ifndef ZORVIK_TESTING_EVENTUALLY_H_
#define ZORVIK_TESTING_EVENTUALLY_H_

#include <chrono>
#include <functional>

namespace zorvik::testing {

// Asks `ok` every 20 ms until it holds (true) or `limit` has passed (false).
bool Eventually(const std::function<bool()>& ok,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace zorvik::testing

#endif  // ZORVIK_TESTING_EVENTUALLY_H_
