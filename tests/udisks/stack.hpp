// The real udisks2 stack for the suites that go through it: tests/udisks/stack.sh (a system bus on a
// private socket, udevd, polkitd and udisksd, a test user whom a polkit rule lets mount), started
// in this process's private mount namespace and stopped with this object. Should the test die
// first, the stack's janitor stops it: no daemon, no mount outlives the test. One stack runs on the
// machine at a time: the script waits for another to stop. Suites that use it also hold the CTest
// resource lock "udisks-stack", so that those of one run do not spend their time-outs waiting.
#pragma once

#include "process/shell.hpp"
#include "tests/support/directory.hpp"
#include "tests/support/private_mounts.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

class UdisksStack {
public:
    // The package's udev rule, which sends the file systems udisks mounts to /media/<label>.
    static inline const std::string kSharedRule = DD_UDISKS_SHARED_RULE;

    struct Options {
        bool rule = true;  // the polkit rule that lets the test user do every udisks action
        // The test's own device nodes, attached already (one attached later goes through addDevice).
        std::vector<std::string> devices = {};
        std::vector<std::string> udevRules = {};  // rules files for the stack's udevd, for those devices
    };

    UdisksStack() : UdisksStack(Options{}) {}
    explicit UdisksStack(const Options& options) {
        if (::geteuid() != 0) {
            skipReason_ = "needs root: private mounts and the daemons of the udisks stack";
            return;
        }
        if (const std::string& failure = privateNamespaceFailure(); !failure.empty()) {
            skipReason_ = "no private mount namespace: " + failure;
            return;
        }
        if (dir_.path().empty()) {
            error_ = "cannot make a directory for the stack";
            return;
        }
        std::vector<std::string> arguments;
        if (!options.rule) arguments.push_back("--no-rule");
        for (const auto& device : options.devices) arguments.insert(arguments.end(), {"--device", device});
        for (const auto& file : options.udevRules) arguments.insert(arguments.end(), {"--udev-rule", file});
        const CommandResult started = run("start", arguments);
        if (started.status == kSkipped) {
            skipReason_ = started.output;
            return;
        }
        if (started.status != 0) {
            error_ = "the udisks stack did not start: " + started.output;
            stop();
            return;
        }
        running_ = true;
        std::istringstream lines(run("env", {}).output);
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) environment_[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    UdisksStack(const UdisksStack&) = delete;
    UdisksStack& operator=(const UdisksStack&) = delete;
    ~UdisksStack() { stop(); }

    // Why the stack cannot run on this machine (not root, a daemon missing); empty when it can.
    const std::string& skipReason() const { return skipReason_; }
    // Why it could run but did not start; empty when it runs.
    const std::string& error() const { return error_; }
    bool running() const { return running_; }

    const std::string& busAddress() const { return environment_.at("DBUS_SYSTEM_BUS_ADDRESS"); }
    const std::string& user() const { return environment_.at("UDISKS_STACK_USER"); }
    uid_t uid() const { return static_cast<uid_t>(std::stoul(environment_.at("UDISKS_STACK_UID"))); }
    gid_t gid() const { return static_cast<gid_t>(std::stoul(environment_.at("UDISKS_STACK_GID"))); }
    const std::string& directory() const { return dir_.path(); }

    // The command line that runs `command` (a program found along PATH, then its arguments) as the
    // test user, with the bus address, HOME and XDG_RUNTIME_DIR set and the rest of this process's
    // environment kept; for a runner of the test's own. runAsUser runs it through `shell`.
    std::vector<std::string> asUser(const std::vector<std::string>& command) const {
        std::vector<std::string> line = {"/bin/bash", kScript, "as-user", dir_.path()};
        line.insert(line.end(), command.begin(), command.end());
        return line;
    }
    CommandResult runAsUser(const std::vector<std::string>& command) const {
        const auto line = asUser(command);
        return shell(line.front(), {line.begin() + 1, line.end()});
    }

    // Each answers the script's output on failure, empty on success.
    std::string stop() {
        running_ = false;
        if (dir_.path().empty() || !skipReason_.empty()) return {};
        return outcome(run("stop", {}));
    }
    std::string stopUdisksd() { return outcome(run("stop-udisksd", {})); }
    std::string startUdisksd() { return outcome(run("start-udisksd", {})); }
    // The test user may do `actions` (polkit action ids; every udisks action when none is given).
    std::string allow(const std::vector<std::string>& actions = {}) { return outcome(run("allow", actions)); }
    std::string deny() { return outcome(run("deny", {})); }
    // The stack's udevd and udisksd take `node` for one of the test's devices, with the udev rules
    // given at the start; returns once udisks shows it so.
    std::string addDevice(const std::string& node) { return outcome(run("add-device", {node})); }

    // The stack's processes that run, by name: bus, udevd, polkitd, udisksd, janitor.
    std::map<std::string, pid_t> pids() const {
        std::map<std::string, pid_t> found;
        std::istringstream lines(run("pids", {}).output);
        std::string name;
        pid_t pid = 0;
        while (lines >> name >> pid) found[name] = pid;
        return found;
    }

private:
    static constexpr int kSkipped = 77;
    static inline const std::string kScript = DD_UDISKS_STACK;

    CommandResult run(const std::string& command, const std::vector<std::string>& arguments) const {
        std::vector<std::string> line = {kScript, command, dir_.path()};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return shell("/bin/bash", line);
    }
    static std::string outcome(const CommandResult& result) {
        return result.status == 0 ? std::string()
                                  : "status " + std::to_string(result.status) + ": " + result.output;
    }

    TempDir dir_{"udisks-stack"};
    std::string skipReason_;
    std::string error_;
    bool running_ = false;
    std::map<std::string, std::string> environment_;
};
