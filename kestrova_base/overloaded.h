// One visitor for a std::variant made of a lambda per alternative.
#pragma once

namespace kestrova::base {

template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>; // clang 16 does not deduce aggregates of packs

} // namespace kestrova::base
