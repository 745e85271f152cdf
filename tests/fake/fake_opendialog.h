#pragma once
#include <functional>
#include <vector>

#include "platform/opendialog.h"

namespace fake {

struct OpenDialogState {
    // The record as each dialog received it.
    std::vector<platform::OpenFileRecord> requests;
    // Plays the user: writes the answer into the record and returns the dialog's result.
    // Unset, every dialog is cancelled.
    std::function<bool(platform::OpenFileRecord&)> user;
};
OpenDialogState& OpenDialogs();

}  // namespace fake
