/*
 * Maps an errno value to fixed French wording through one switch, so the window and the disk
 * utility word the same failure alike; each known code has its own phrase and every other value
 * keeps its number.
 */
#include "base/errors.hpp"

#include <cerrno>

namespace base {

std::string errorText(int error) {
    switch (error) {
        case ENOENT:
            return "introuvable";
        case EACCES:
            return "permission refusée";
        case EPERM:
            return "opération non permise";
        case ENOEXEC:
            return "format non exécutable";
        case ENOTDIR:
            return "chemin invalide";
        case EISDIR:
            return "c’est un dossier";
        case ELOOP:
            return "trop de liens symboliques";
        case ENAMETOOLONG:
            return "le chemin est trop long";
        case ETXTBSY:
            return "le fichier est en cours d’écriture";
        case E2BIG:
            return "la liste d’arguments est trop longue";
        case ENOMEM:
            return "mémoire insuffisante";
        case EAGAIN:
            return "trop de processus en cours";
        // The per-process and the system-wide limit on open files read the same to the user.
        case EMFILE:
        case ENFILE:
            return "trop de fichiers ouverts";
        case EIO:
            return "erreur d’entrée-sortie";
        case EBUSY:
            return "occupé";
        case EROFS:
            return "en lecture seule";
        case ENOSPC:
            return "plus de place";
        case ENXIO:
            return "aucun support dans le périphérique";
        // Any value without a case, including 0 or a negative one, is shown by number:
        // errorText(-1) gives "erreur système -1".
        default:
            return "erreur système " + std::to_string(error);
    }
}

}  // namespace base
