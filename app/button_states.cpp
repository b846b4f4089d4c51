/*
 * Maps each support state to the four button flags. Only the conduit-missing case keeps
 * "Configurar" as it is, and the final return covers a value outside the enum.
 */
#include "app/button_states.h"

namespace qpc {

ButtonStates ButtonsFor(SupportState state, const ButtonStates& current) {
    switch (state) {
        case SupportState::kIdle:
            return {.configure = true, .activate = true, .deactivate = false, .close = true};
        case SupportState::kActivated:
            return {.configure = false, .activate = false, .deactivate = true, .close = false};
        case SupportState::kConduitMissing:
            return {.configure = current.configure,
                    .activate = false,
                    .deactivate = false,
                    .close = false};
    }
    return current;
}

}  // namespace qpc
