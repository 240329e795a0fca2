#pragma once
#include "store/errors.h"

#include <QString>

#include <functional>

namespace tessaly::test {

// The message of the TessalyError that fn throws; empty when it throws none.
inline QString errorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const TessalyError& e) {
        return e.message();
    }
    return {};
}

} // namespace tessaly::test
