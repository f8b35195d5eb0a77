// The loop driver over Qt: the steps on a timer of the application's own loop.
#include "tests/toolkit/loop_driver.hpp"

#include <QCoreApplication>
#include <QTimer>

// Resets the cursor and both flags first, so one LoopScript can be run more than once; the result
// is whatever the application's loop returns once something exits it.
int runScript(toolkit::Application& application, LoopScript& script) {
    script.next = 0;
    script.stoppedByScript = false;
    script.watchdogFired = false;
    QTimer stepper;
    stepper.setInterval(10);
    QObject::connect(&stepper, &QTimer::timeout, [&script] {
        // A step that answers false is called again on the next tick, every 10 ms; past the last
        // step the timer still fires but does nothing.
        if (script.next < script.steps.size() && script.steps[script.next]()) ++script.next;
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&script] {
        // stopLoop sets stoppedByScript as well, so only watchdogFired tells a stalled script from
        // one that stopped itself.
        script.watchdogFired = true;
        stopLoop(script);
    });
    stepper.start();
    watchdog.start(kWatchdogSeconds * 1000);
    return application.run();
}

void stopLoop(LoopScript& script) {
    script.stoppedByScript = true;
    QCoreApplication::exit(0);
}
