#pragma once
// Which of the main window's four buttons are enabled in each state of HotSync support. Plain
// logic; the window applies the result to its buttons.

namespace qpc {

enum class SupportState {
    kIdle,            // after the window is created and after deactivation
    kActivated,       // support activated: the window cannot be closed nor the options opened
    kConduitMissing,  // before the process ends for a missing conduit
};

struct ButtonStates {
    bool configure = false;   // "Configurar"
    bool activate = false;    // "Ativar"
    bool deactivate = false;  // "Desativar"
    bool close = false;       // "Fechar"

    bool operator==(const ButtonStates&) const = default;
};

// The states for `state`; "Configurar" keeps its current state when the conduit is missing.
ButtonStates ButtonsFor(SupportState state, const ButtonStates& current);

}  // namespace qpc
