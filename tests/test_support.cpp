#include "test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

OwnedImage::OwnedImage(uint32_t width, uint32_t height, uint8_t bpp, uint8_t fill) {
    img.width = width;
    img.height = height;
    img.bpp = bpp;
    const size_t n = size_t(width) * height * bpp;
    img.data = static_cast<uint8_t*>(malloc(n ? n : 1));
    memset(img.data, fill, n);
}

OwnedImage::OwnedImage(uint32_t width, uint32_t height, uint8_t bpp, const std::vector<uint8_t>& bytes)
    : OwnedImage(width, height, bpp) {
    if (bytes.size() != size_t(width) * height * bpp) throw std::invalid_argument("image byte count");
    if (!bytes.empty()) memcpy(img.data, bytes.data(), bytes.size());
}

OwnedImage::~OwnedImage() { free(img.data); }

ImageGuard::~ImageGuard() { free(img.data); }

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

std::vector<uint8_t> imageBytes(const Image& img) {
    return std::vector<uint8_t>(img.data, img.data + size_t(img.width) * img.height * img.bpp);
}

static std::string drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    return text;
}

ProgramRun runProgram(const std::vector<std::string>& args, const std::string& cwd) {
    char outName[] = "/tmp/strevik-out-XXXXXX";
    char errName[] = "/tmp/strevik-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    unlink(outName);
    unlink(errName);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        dup2(outFd, 1);
        dup2(errFd, 2);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        std::vector<char*> argv;
        std::string bin = STREVIK_BIN;
        argv.push_back(bin.data());
        std::vector<std::string> copies(args);
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ProgramRun run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    lseek(outFd, 0, SEEK_SET);
    lseek(errFd, 0, SEEK_SET);
    run.out = drain(outFd);
    run.err = drain(errFd);
    close(outFd);
    close(errFd);
    return run;
}

TempDir::TempDir() {
    char name[] = "/tmp/strevik-test-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path = name;
}

TempDir::~TempDir() {
    const std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) {
        // Nothing useful to do in a destructor; the directory is under /tmp.
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string shellOutput(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    pclose(pipe);
    return text;
}
