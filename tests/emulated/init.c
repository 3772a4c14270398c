/* The first and only process of the emulated machine that runs the ASM_Z
 * tests (scripts/test-avx512-emulated.sh). It mounts what the test programs
 * use, runs each line of /tests.list ("PROGRAM ARGUMENT...") with its output
 * on the serial console, reports each program's exit status and powers the
 * machine off. The host reads the results from the serial output alone, so
 * every line this program writes starts with "emulated:". */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

enum { kMaxArgs = 16 };

static void mountOrSay(const char* type, const char* target) {
    mkdir(target, 0755);
    if (mount(type, target, type, 0, NULL) != 0)
        printf("emulated: mount %s on %s failed: %s\n", type, target, strerror(errno));
}

/* The console the kernel gave, or the serial port when it gave none. */
static void openConsole(void) {
    if (fcntl(1, F_GETFD) != -1) return;
    const int fd = open("/dev/ttyS0", O_RDWR | O_NOCTTY);
    if (fd < 0) return;
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
}

/* Runs one program; its status as the shell would give it. */
static int run(char** argv) {
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        execv(argv[0], argv);
        printf("emulated: cannot run %s: %s\n", argv[0], strerror(errno));
        fflush(stdout);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static void powerOff(void) {
    fflush(stdout);
    /* The serial port is slow; without this the last lines are lost. */
    tcdrain(1);
    sync();
    reboot(RB_POWER_OFF);
    /* Only if the power-off failed: the host's time limit ends the run. */
    for (;;) pause();
}

int main(void) {
    mountOrSay("devtmpfs", "/dev");
    openConsole();
    setvbuf(stdout, NULL, _IOLBF, 0);
    mountOrSay("proc", "/proc");
    /* /tmp stays on the initramfs (writable): a tmpfs over it would hide a
     * build tree packed under /tmp. */
    setenv("PATH", "/usr/bin:/bin", 1);
    setenv("HOME", "/tmp", 1);
    setenv("TMPDIR", "/tmp", 1);
    /* The tests that run smaller under emulation look for this. */
    setenv("STREVIK_UNDER_EMULATION", "1", 1);
    /* No compiler in here: the host made the kernels' sentinel copies. */
    setenv("STREVIK_SENTINEL_COPIES", "/sentinel-copies", 1);

    FILE* list = fopen("/tests.list", "r");
    if (list == NULL) {
        printf("emulated: no /tests.list: %s\n", strerror(errno));
        powerOff();
    }
    printf("emulated: started\n");
    char line[4096];
    while (fgets(line, sizeof line, list) != NULL) {
        char* argv[kMaxArgs + 1];
        int argc = 0;
        for (char* word = strtok(line, " \n"); word != NULL && argc < kMaxArgs; word = strtok(NULL, " \n"))
            argv[argc++] = word;
        argv[argc] = NULL;
        if (argc == 0) continue;
        printf("emulated: program %s\n", argv[0]);
        const int status = run(argv);
        printf("emulated: status %d %s\n", status, argv[0]);
    }
    fclose(list);
    printf("emulated: finished\n");
    powerOff();
    return 0;
}
