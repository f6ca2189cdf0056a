#pragma once
// The copy made ahead of the copy action: the overlay page names its settled
// selection (prepare_copy) and the selection's crop and PNG are made on the
// prepared-copy slot's thread, for capture_still to take on Enter.
#include <optional>

#include "capture/frozen.hpp"
#include "capture/prepared_copy.hpp"
#include "commands/registry.hpp"
#include "core/types.hpp"

namespace quilmark::commands {

// The selection cut from the frozen displays and encoded exactly as the copy
// action does it; no value when either fails.
std::optional<capture::PreparedCopy> make_prepared_copy(const capture::FrozenList& frozen, const Rect& region);

// prepare_copy {region, generation}: asks the slot for the selection's copy;
// a request for another capture than the current one is ignored.
void register_prepared_copy(Registry& registry);

}  // namespace quilmark::commands
