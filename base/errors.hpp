// What a failed system call's errno means, in the short French that the window and the disk
// utility both show at the end of a failure line.
#pragma once

#include <string>

namespace base {

// A few words, no capital and no full stop: "introuvable", "permission refusée", … An errno
// without wording of its own gives "erreur système N".
std::string errorText(int error);

}  // namespace base
