#include "diskutil/udisks.hpp"

#include <sys/sysmacros.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

namespace diskutil {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kRoot = "/org/freedesktop/UDisks2";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kLoop = "org.freedesktop.UDisks2.Loop";

// How long a call may take: the list is quick; a mount may check the file system first.
constexpr std::uint64_t kListTimeout = 10'000'000;  // µs
constexpr std::uint64_t kActTimeout = 60'000'000;

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd_bus_error freed when it goes.
struct BusError {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
};

// What a D-Bus error of a call to udisksd means, by its name (and, for the bus's NoReply, its
// message): D-Bus names stay here, and the verbs word the cause.
Failure::Cause causeOf(std::string_view name, const std::string& message, int error) {
    using Cause = Failure::Cause;
    if (name.starts_with("org.freedesktop.UDisks2.Error.NotAuthorized")) return Cause::notAuthorized;
    // The bus says NoReply both when udisksd went away during the call and when it let the call
    // time out; its message tells which.
    const bool disconnected = message.find("disconnected") != std::string::npos;
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.Disconnected" || error == ECONNRESET || error == ENOTCONN ||
        (name == "org.freedesktop.DBus.Error.NoReply" && disconnected))
        return Cause::serviceGone;
    if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout" ||
        error == ETIMEDOUT)
        return Cause::serviceTimedOut;
    if (name == "org.freedesktop.DBus.Error.UnknownObject") return Cause::unknownToService;
    return Cause::service;
}

// The failure of a call of `member`: the bus's errno, and where the bus carried an error from
// udisksd or from itself, what that error means.
Failure failureOf(int result, const sd_bus_error& error, std::string_view member) {
    Failure failure = systemFailure(result < 0 ? -result : EIO);
    if (!sd_bus_error_is_set(&error) || !error.name || *error.name == '\0') return failure;
    const std::string_view name = error.name;
    failure.message = error.message ? error.message : "";
    // Unmount refuses a file system in use as the kernel does: busy.
    if (member == "Unmount" && name == "org.freedesktop.UDisks2.Error.DeviceBusy") failure.error = EBUSY;
    failure.cause = causeOf(name, failure.message, failure.error);
    return failure;
}

// A path that D-Bus carries as bytes ending with a NUL.
std::string bytesText(const void* data, std::size_t size) {
    std::string text(static_cast<const char*>(data), size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// Reads the variant at the message's position into `read`, which is given the message inside it;
// a variant of another type than `type` is skipped. Negative on a malformed message.
int readVariant(sd_bus_message* message, const char* type, const std::function<int(sd_bus_message*)>& read) {
    const int entered = sd_bus_message_enter_container(message, 'v', type);
    if (entered < 0) return entered;
    if (entered == 0) return sd_bus_message_skip(message, "v");
    const int done = read(message);
    if (done < 0) return done;
    return sd_bus_message_exit_container(message);
}

int readProperty(sd_bus_message* message, std::string_view interface, std::string_view name,
                 UdisksBlock& block) {
    const auto string = [&](std::string& into) {
        return readVariant(message, "s", [&](sd_bus_message* m) {
            const char* value = nullptr;
            const int r = sd_bus_message_read(m, "s", &value);
            if (r >= 0 && value) into = value;
            return r;
        });
    };
    const auto boolean = [&](bool& into) {
        return readVariant(message, "b", [&](sd_bus_message* m) {
            int value = 0;
            const int r = sd_bus_message_read(m, "b", &value);
            into = value != 0;
            return r;
        });
    };
    const auto number = [&](std::uint64_t& into) {
        return readVariant(message, "t",
                           [&](sd_bus_message* m) { return sd_bus_message_read(m, "t", &into); });
    };
    if (interface == kBlock) {
        if (name == "DeviceNumber") {
            std::uint64_t value = 0;
            const int r = number(value);
            block.number = static_cast<dev_t>(value);
            return r;
        }
        if (name == "Device")
            return readVariant(message, "ay", [&](sd_bus_message* m) {
                const void* data = nullptr;
                std::size_t size = 0;
                const int r = sd_bus_message_read_array(m, 'y', &data, &size);
                if (r >= 0) block.device = bytesText(data, size);
                return r;
            });
        if (name == "IdType") return string(block.idType);
        if (name == "IdUsage") return string(block.idUsage);
        if (name == "IdLabel") return string(block.idLabel);
        if (name == "IdUUID") return string(block.idUuid);
        if (name == "Size") return number(block.size);
        if (name == "HintSystem") return boolean(block.hintSystem);
    } else if (interface == kLoop && name == "Autoclear") {
        return boolean(block.autoclear);
    }
    return sd_bus_message_skip(message, "v");
}

// One object of GetManagedObjects: "oa{sa{sv}}". Negative on a malformed message.
int readObject(sd_bus_message* reply, std::vector<UdisksBlock>& blocks) {
    const char* path = nullptr;
    int r = sd_bus_message_read(reply, "o", &path);
    if (r < 0) return r;
    UdisksBlock block;
    block.object = path;
    bool isBlock = false;
    if ((r = sd_bus_message_enter_container(reply, 'a', "{sa{sv}}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(reply, 'e', "sa{sv}")) > 0) {
        const char* interface = nullptr;
        if ((r = sd_bus_message_read(reply, "s", &interface)) < 0) return r;
        const std::string_view named = interface;
        isBlock = isBlock || named == kBlock;
        block.hasFilesystem = block.hasFilesystem || named == kFilesystem;
        block.isLoop = block.isLoop || named == kLoop;
        if ((r = sd_bus_message_enter_container(reply, 'a', "{sv}")) < 0) return r;
        while ((r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
            const char* name = nullptr;
            if ((r = sd_bus_message_read(reply, "s", &name)) < 0) return r;
            if ((r = readProperty(reply, named, name, block)) < 0) return r;
            if ((r = sd_bus_message_exit_container(reply)) < 0) return r;
        }
        if (r < 0 || (r = sd_bus_message_exit_container(reply)) < 0) return r;
        if ((r = sd_bus_message_exit_container(reply)) < 0) return r;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(reply)) < 0) return r;
    if (isBlock) blocks.push_back(std::move(block));
    return 0;
}

// Calls `member` of `interface` on `object`, its arguments appended by `append`.
Result<Message> call(sd_bus* bus, const std::string& object, const char* interface, const char* member,
                     const std::function<int(sd_bus_message*)>& append, std::uint64_t timeout) {
    sd_bus_message* made = nullptr;
    int r = sd_bus_message_new_method_call(bus, &made, kService, object.c_str(), interface, member);
    if (r < 0) return systemFailure(-r);
    const Message request(made);
    if ((r = append(request.get())) < 0) return systemFailure(-r);
    BusError error;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(bus, request.get(), timeout, &error.error, &reply);
    if (r < 0) return failureOf(r, error.error, member);
    return Message(reply);
}

// The options of every call that may need polkit: decide by the rules, never ask the user.
int appendNoInteraction(sd_bus_message* message) {
    return sd_bus_message_append(message, "a{sv}", 1, "auth.no_user_interaction", "b", 1);
}

}  // namespace

std::unique_ptr<Udisks> Udisks::connect() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return nullptr;
    std::unique_ptr<Udisks> udisks(new Udisks(bus));
    if (!udisks->load()) return nullptr;
    return udisks;
}

Udisks::~Udisks() {
    sd_bus_flush_close_unref(bus_);
}

Result<void> Udisks::load() {
    const auto reply = call(
        bus_, kRoot, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
        [](sd_bus_message*) { return 0; }, kListTimeout);
    if (!reply) return reply.failure();
    sd_bus_message* message = reply->get();
    int r = sd_bus_message_enter_container(message, 'a', "{oa{sa{sv}}}");
    while (r >= 0 && (r = sd_bus_message_enter_container(message, 'e', "oa{sa{sv}}")) > 0) {
        if ((r = readObject(message, blocks_)) < 0) break;
        r = sd_bus_message_exit_container(message);
    }
    if (r < 0) return systemFailure(-r);
    return {};
}

const UdisksBlock* Udisks::block(dev_t number) const {
    for (const auto& block : blocks_)
        if (block.number == number) return &block;
    return nullptr;
}

Result<std::string> Udisks::mount(const UdisksBlock& block) {
    const auto reply = call(bus_, block.object, kFilesystem, "Mount", appendNoInteraction, kActTimeout);
    if (!reply) return reply.failure();
    const char* path = nullptr;
    if (const int r = sd_bus_message_read(reply->get(), "s", &path); r < 0 || !path)
        return systemFailure(EPROTO);
    return std::string(path);
}

Result<void> Udisks::unmount(const UdisksBlock& block) {
    const auto reply = call(bus_, block.object, kFilesystem, "Unmount", appendNoInteraction, kActTimeout);
    if (!reply) return reply.failure();
    return {};
}

Result<void> Udisks::setAutoclear(const UdisksBlock& block, bool value) {
    const auto reply = call(
        bus_, block.object, kLoop, "SetAutoclear",
        [value](sd_bus_message* message) {
            const int r = sd_bus_message_append(message, "b", value ? 1 : 0);
            return r < 0 ? r : appendNoInteraction(message);
        },
        kActTimeout);
    if (!reply) return reply.failure();
    return {};
}

}  // namespace diskutil
