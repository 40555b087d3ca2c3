// How many claims a token store holds, seen the way the store's own sweep sees them: at the
// end of time every claim is past its life. The claims are gone afterwards.
#pragma once

#include "intake_handoff/intake_token.h"

#include <cstdint>
#include <limits>

namespace kestrova::handoff::test {

inline std::int64_t takeAllClaims(IntakeTokenProcessStore& store)
{
    return store.removeExpired(std::numeric_limits<double>::infinity());
}

} // namespace kestrova::handoff::test
