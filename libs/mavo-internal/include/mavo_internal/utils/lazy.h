#pragma once
// A state that stays in a cheaper unbuilt form until something needs it
// built; it never goes back. The loader supplies `State into_state() &&`.
#include <utility>
#include <variant>

namespace mavo_internal::utils::lazy {

template <class Loader, class State>
class LazyLoad {
 public:
  LazyLoad() : v_(Loader()) {}
  explicit LazyLoad(Loader loader) : v_(std::move(loader)) {}
  explicit LazyLoad(State state) : v_(std::move(state)) {}

  bool is_loaded() const { return std::holds_alternative<State>(v_); }
  const Loader* loader() const { return std::get_if<Loader>(&v_); }
  Loader* loader_mut() { return std::get_if<Loader>(&v_); }
  const State* state() const { return std::get_if<State>(&v_); }

  // The built state, building it on first use.
  State& get_mut() {
    if (Loader* l = std::get_if<Loader>(&v_)) {
      Loader taken = std::move(*l);
      // Until the build returns the holder keeps an empty loader.
      *l = Loader();
      State built = std::move(taken).into_state();
      v_.template emplace<State>(std::move(built));
    }
    return std::get<State>(v_);
  }

 private:
  std::variant<Loader, State> v_;
};

}  // namespace mavo_internal::utils::lazy

namespace mavo_internal::utils {
using lazy::LazyLoad;
}  // namespace mavo_internal::utils
