// A FUSE server of the tests' own, mounted as "fuseblk" on a block device, as ntfs-3g and exfat-fuse
// are when udisks mounts NTFS or exFAT through them: one empty directory, whose statfs it answers.
// The test stops it (SIGSTOP) to have a volume whose file system never answers. With a FIFO given,
// it answers the kernel's DESTROY (sent when the volume is unmounted) only once a byte comes
// through the FIFO: a server that answers statfs and stalls at the unmount, as one writing out a
// large cache to a slow disk does. It ends with the process that started it, so that nothing it
// serves outlives a test that died.
//
// usage: fuse_server DEVICE MOUNT_POINT [DESTROY_FIFO]
// Prints "ready" once mounted; as root.
#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* destroyFifo = nullptr;

void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    if (inode != FUSE_ROOT_ID) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    struct stat st {};
    st.st_ino = FUSE_ROOT_ID;
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
    fuse_reply_attr(request, &st, 1.0);
}

void lookup(fuse_req_t request, fuse_ino_t, const char*) {
    fuse_reply_err(request, ENOENT);
}

void opendir(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
    fuse_reply_open(request, info);
}

void readdir(fuse_req_t request, fuse_ino_t, size_t, off_t, fuse_file_info*) {
    fuse_reply_buf(request, nullptr, 0);
}

void statfs(fuse_req_t request, fuse_ino_t) {
    struct statvfs space {};
    space.f_bsize = space.f_frsize = 4096;
    space.f_blocks = 1024;
    space.f_bfree = space.f_bavail = 512;
    space.f_namemax = 255;
    fuse_reply_statfs(request, &space);
}

// libfuse answers DESTROY once this returns.
void destroy(void*) {
    if (!destroyFifo) return;
    const int fd = ::open(destroyFifo, O_RDONLY | O_CLOEXEC);
    char byte = 0;
    while (fd >= 0 && ::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s DEVICE MOUNT_POINT [DESTROY_FIFO]\n", argv[0]);
        return 2;
    }
    // Killed with the test, even while stopped: its connection then ends, and every call waiting
    // on it with it.
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) return 1;
    if (argc == 4) destroyFifo = argv[3];

    const std::string options = std::string("blkdev,allow_other,fsname=") + argv[1];
    char* arguments[] = {argv[0], const_cast<char*>("-o"), const_cast<char*>(options.c_str()), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, arguments);
    fuse_lowlevel_ops operations{};
    operations.getattr = getattr;
    operations.lookup = lookup;
    operations.opendir = opendir;
    operations.readdir = readdir;
    operations.statfs = statfs;
    operations.destroy = destroy;
    fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, nullptr);
    if (!session) return 1;
    if (fuse_session_mount(session, argv[2]) != 0) {
        fuse_session_destroy(session);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const int served = fuse_session_loop(session);
    fuse_session_unmount(session);
    fuse_session_destroy(session);
    return served == 0 ? 0 : 1;
}
