// The utility's entry point: no command line, no settings; the window until it is closed.
#include "actions/texts.hpp"
#include "app/startup.hpp"
#include "toolkit/toolkit.hpp"

int main() {
    const toolkit::Session session("deconnexion-disque", texts::kTitle);
    demarrer();
    app->run();
    liberer();
    return 0;
}
