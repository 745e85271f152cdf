#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/folderdialog.h"

namespace fake {

struct FolderDialogState {
    std::vector<platform::BrowseInfoRecord> requests;
    platform::ItemIdList picked = 0;            // what the dialog yields; 0 = cancelled
    std::optional<std::wstring> path;           // written into the buffer; unset = no path formed
    std::optional<AppError> pathError;          // raised by the path step instead
    std::vector<std::wstring> buffersHandedIn;  // the buffer as each path step received it
    std::vector<platform::ItemIdList> freed;
};
FolderDialogState& FolderDialogs();

}  // namespace fake
