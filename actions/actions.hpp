// The controller: it owns the picker, the status label and the name of the volume disconnected in
// this run; it lists the volumes, refills the picker, disconnects and reconnects.
#pragma once

#include "process/shell.hpp"
#include "toolkit/toolkit.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The memo file's path; start-up gives it its value before any object is made.
extern std::string FICHIER;

// Lists /Volumes less the boot volume and the system's own entries, a name a line, run by bash.
// nullglob: an empty /Volumes lists nothing, instead of the unexpanded pattern "/Volumes/*" as a
// volume named "*". printf, not echo, which would take a name such as "-n" or "-e" for options.
inline constexpr std::string_view kVolumesScript =
    "shopt -s nullglob; for v in /Volumes/*; do n=$(basename \"$v\"); "
    "case \"$n\" in Macintosh*|com.apple*) ;; *) printf '%s\\n' \"$n\";; esac; done";

// How the controller runs a child process. Defaults to shell(); tests hand in a recording fake.
using Runner =
    std::function<CommandResult(const std::string& path, const std::vector<std::string>& arguments)>;

class Actions : public toolkit::Object {
public:
    explicit Actions(Runner runner = shell);

    virtual std::shared_ptr<toolkit::PopUpButton> popup() const;
    virtual void setPopup(std::shared_ptr<toolkit::PopUpButton> popup);
    virtual std::shared_ptr<toolkit::TextField> label() const;
    virtual void setLabel(std::shared_ptr<toolkit::TextField> label);
    virtual std::optional<std::string> deconnecte() const;
    virtual void setDeconnecte(std::optional<std::string> name);

    virtual std::vector<std::string> volumes();
    virtual void rafraichir();
    virtual void deconnecter();
    virtual void reconnecter();
    // The picker follows the disks: refilled when a volume has come or gone, with the entry that
    // the user had chosen still chosen while it is listed.
    virtual void suivre();

private:
    // The actions' work; the overridable operations above run it so that nothing it throws leaves them.
    void refill();
    void disconnect();
    void reconnect();
    void follow();

    std::shared_ptr<toolkit::PopUpButton> popup_;
    std::shared_ptr<toolkit::TextField> label_;
    std::optional<std::string> deconnecte_;
    Runner runner_;
};
