#pragma once
// One visitor out of several lambdas, for std::visit over a variant:
//
//   std::visit(util::Overloaded{
//                  [&](cmd::Play&) { play(state); },
//                  [&](auto&) {},  // every other alternative
//              },
//              command);
namespace lumavant::util {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace lumavant::util
