#include "Options.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "Baseline.h"
#include "CpuFeatures.h"
#include "Implementations.h"
#include "Log.h"
#include "Strevik.h"
#include "Utils.h"

static void setDefaults(RunParameters* params) {
    params->times = 1;
    params->warmup = 1;
    params->gaussRadius = 2;
    params->gaussSigma = 1.4f;
    params->minThreshold = 30;
    params->maxThreshold = 120;
    params->load_bpp = 4;
    params->src_path = "SRC-64.png";
    params->json = {false, nullptr};
    params->csv = {false, nullptr};
    params->svg = {false, nullptr};
    params->baseline = {false, nullptr};
    params->noisePercent = float(kDefaultNoisePercent);
    params->impl = kImplScalar;
    params->benchmark = false;
    params->outputImages = false;
    params->compare = false;
    params->counters = false;
}

// Every option name, and whether it takes the next word as its value.
struct OptionName {
    const char* name;
    bool takesValue;
};
static const OptionName optionNames[] = {
    {"-i", true},     {"-t", true},     {"-gr", true},   {"-gs", true},   {"-mint", true},
    {"-maxt", true},  {"-bpp", true},   {"-impl", true}, {"-oe", false},  {"-be", false},
    {"-cmp", false},  {"-json", true},  {"-csv", true},  {"-svg", true},  {"-h", false},
    {"-help", false}, {"--help", false}, {"-w", true}, {"-baseline", true}, {"--version", false},
    {"-noise", true},
    {"-counters", false},
};

// The match is exact and case-sensitive, so "-T" does not find "-t". The result points into the
// static table and stays valid for the whole run; null means the word is no option.
static const OptionName* findOption(const char* word) {
    for (const OptionName& option : optionNames) {
        if (strcmp(word, option.name) == 0) return &option;
    }
    return nullptr;
}

// Looks at every word after the program name, even one standing where another option expects its
// value: "-i -h" asks for help.
bool helpRequested(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "-help") == 0 || strcmp(argv[i], "--help") == 0) {
            return true;
        }
    }
    return false;
}

bool versionRequested(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--version") == 0) return true;
    }
    return false;
}

void printVersion() {
    log_info("strevik %s\n", STREVIK_VERSION);
    log_info("compiler: %s\n", STREVIK_COMPILER);
    log_info("flags C: %s\n", STREVIK_FLAGS_SCALAR);
    for (const Implementation& row : implementations) {
        if (row.kernelFlags != nullptr) log_info("flags %s: %s\n", row.name, row.kernelFlags);
    }
}

void printUsage() {
    log_info(
        "Usage: strevik [options]\n"
        "Canny edge detector that times every stage of its scalar (C) and vectorised implementations.\n"
        "Options start with one dash; the first occurrence wins; a value is the next word.\n"
        "  -i FILE      input PNG (default SRC-64.png in the working directory)\n"
        "  -t RUNS      runs of the pipeline, 0 or more (default 1)\n"
        "  -w RUNS      with -be or -cmp: untimed warm-up runs before the timed ones (default 1)\n"
        "               with -cmp the comparison of the pixels is the first of them and runs even with -w 0\n"
        "  -gr RADIUS   Gaussian radius, 0 to 7 (default 2)\n"
        "  -gs SIGMA    Gaussian sigma, digits with at most one '.' (default 1.4)\n"
        "  -mint LOW    low threshold, 0 to 255 (default 30)\n"
        "  -maxt HIGH   high threshold, 0 to 255 (default 120)\n"
        "  -bpp 3|4     load the image as RGB (3) or RGBA (4) (default 4)\n"
        "  -impl NAME   implementation of the stages, ignored with -cmp (default C)\n"
        "               NAME is the first word of one of these, in upper or lower case:\n");
    for (uint8_t which = 0; which < kImplCount; which++) {
        const Implementation& row = implementations[which];
        const std::string needs = row.cpuFeatures == 0 ? "" : ", needs " + cpuFeatureList(row.cpuFeatures);
        const bool here = implementationSupported(which, detectCpuFeatures());
        log_info("                 %s%s%s\n", row.heading, needs.c_str(), here ? "" : " (not on this CPU)");
    }
    log_info(
        "  -oe          write the nine step images of every run (default off)\n"
        "               with -cmp once for every implementation (NAME-asm.png, ...), and 07-Difference.png\n"
        "  -be          time every stage and print the report (default off)\n"
        "  -cmp         compare C with every implementation this CPU supports (default off)\n"
        "               every report, the speed-ups and the differing pixels\n"
        "  -json FILE   with -be or -cmp: write the runs and results as JSON (default none)\n"
        "  -csv FILE    with -be or -cmp: write one row per run as CSV (default none)\n"
        "  -svg FILE    with -be or -cmp: draw the cycles per pixel of each stage as SVG (default none)\n"
        "  -baseline FILE  with -be or -cmp: compare with a -json FILE of an earlier run (default none)\n"
        "               same image and settings only; each stage's change, its interval and a verdict:\n"
        "               faster or slower when the interval excludes 0, no change when it lies within\n"
        "               the noise threshold, inconclusive otherwise\n"
        "  -noise PERCENT  with -baseline: the noise threshold, digits with at most one '.' (default 5)\n"
        "  -counters    with -be or -cmp: print each stage's instructions per pixel and per cycle from the\n"
        "               processor's hardware counters, '-' where the kernel offers none (default off)\n"
        "  -h, -help, --help  print this text and exit with status 0\n"
        "  --version    print the version, the compiler and the flags of every implementation, and exit with status 0\n"
        "Exit status:\n"
        "  0    completed (also when a step image could not be written)\n"
        "  1    input not loaded, memory exhausted, a -json/-csv/-svg file not written,\n"
        "       or the -baseline file refused\n"
        "  255  invalid option, or an implementation this CPU does not support\n");
}

void warnIgnoredWords(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (findOption(argv[i]) != nullptr) continue;
        const OptionName* previous = i > 1 ? findOption(argv[i - 1]) : nullptr;
        if (previous != nullptr && previous->takesValue) continue;
        if (argv[i][0] == '-') {
            fprintf(stderr, "warning: unknown option \"%s\" ignored\n", argv[i]);
        } else {
            // Most often an input path without its option: the run would
            // otherwise measure the default image without a word.
            fprintf(stderr, "warning: word \"%s\" ignored; the input is given with -i FILE\n", argv[i]);
        }
    }
}

// requested records that the option is present, path what was given with it. They are kept apart
// because writeResultFile reports a requested file with a null path as an error.
static ExportFile exportOption(char** begin, char** end, const char* option) {
    ExportFile file = {false, nullptr};
    if (cmdOptionExists(begin, end, option)) {
        file.requested = true;
        file.path = getCmdOption(begin, end, option);
    }
    return file;
}

// A whole-number option and its own wording of the two messages.
struct WholeOption {
    const char* name;
    const char* notDigits;       // printed when the value is missing or not decimal digits
    uint32_t smallest, largest;  // the values accepted
    const char* outOfRange;      // printed for a value outside them
    const char* echoName;        // "NAME = value" is printed once accepted; null: no echo
};

// Any count of runs that parses is accepted.
static const WholeOption runsOption =
    {"-t", "-t MUST BE A POSITIVE INT\n", 0, UINT32_MAX, nullptr, nullptr};
// A count of runs too, untimed ones.
static const WholeOption warmupOption =
    {"-w", "-w MUST BE A POSITIVE INT\n", 0, UINT32_MAX, nullptr, nullptr};
// Both ends of the range are accepted, so 7 passes and 8 is refused. This is the one row with an
// echo name: an accepted 5 prints "Gauss Radius = 5".
static const WholeOption radiusOption =
    {"-gr", "-gr MUST BE A POSITIVE INT\n", 0, 7, "-gr MUST BE less than 7\n", "Gauss Radius"};
// Each threshold is checked against 0 to 255 alone, without regard to the other one.
static const WholeOption lowThresholdOption =
    {"-mint", "-mint MUST BE A POSITIVE CHAR\n", 0, 255, "-mint MUST BE A CHAR (0 - 255)\n", nullptr};
static const WholeOption highThresholdOption =
    {"-maxt", "-maxt MUST BE A INT\n", 0, 255, "-maxt MUST BE A CHAR (0 - 255)\n", nullptr};
// One message whatever is wrong with the value.
static const WholeOption bppOption =
    {"-bpp", "-bpp MUST BE A CHAR (3 - 4)\n", 3, 4, "-bpp MUST BE A CHAR (3 - 4)\n", nullptr};

// Sets *target when the option is on the command line; on a bad value prints
// the option's message and returns false.
template <typename T>
static bool readWholeOption(char** begin, char** end, const WholeOption& option, T* target) {
    // An absent option counts as success and leaves *target at its default.
    if (!cmdOptionExists(begin, end, option.name)) return true;
    bool error = false;
    const uint32_t value = uint32_t(parseInt(getCmdOption(begin, end, option.name), &error));
    // Tested before the range, because the value means nothing once parsing has failed.
    if (error) {
        log_info("%s", option.notDigits);
        return false;
    }
    // Compared before narrowing, so 256 or 263 cannot pass as 0 or 7.
    if (value < option.smallest || value > option.largest) {
        // The two rows with a null message here accept all of uint32_t, so they never reach this
        // line. A row with a narrower range must supply a message.
        log_info("%s", option.outOfRange);
        return false;
    }
    *target = T(value);
    // The cast makes the argument match %d whatever type T is.
    if (option.echoName != nullptr) log_info("%s = %d\n", option.echoName, int(*target));
    return true;
}

// Sets *impl to the row "-impl" names with `word`; prints the message and
// returns false for a word that names no row, or a row the processor lacks
// the features of.
static bool readImplementationOption(const char* word, uint32_t cpuFeatures, uint8_t* impl) {
    // A negative result means that no row has this name, so it must be ruled out before the number
    // is used as an index.
    const int which = findImplementation(word);
    if (which >= 0 && implementationSupported(uint8_t(which), cpuFeatures)) {
        *impl = uint8_t(which);
        return true;
    }
    // The word names a real row here, so only the processor is lacking; the message lists the
    // features instead of the valid names.
    if (which >= 0) {
        log_info("-impl %s is not supported on this CPU (needs %s)\n", implementations[which].name,
                 cpuFeatureList(implementations[which].cpuFeatures).c_str());
        return false;
    }
    // Builds "A | B | C" from all rows, including those this processor cannot run. The separator
    // goes in front of each name except the first.
    std::string names;
    for (const Implementation& row : implementations) names += std::string(names.empty() ? "" : " | ") + row.name;
    log_info("-impl MUST BE [%s]\n", names.c_str());
    return false;
}

// A float option: absent leaves *value and says so in *given; present, its
// value is read, or "NAME MUST BE A FLOAT" is printed and false returned.
static bool readFloatOption(char** begin, char** end, const char* name, float* value, bool* given) {
    *given = cmdOptionExists(begin, end, name);
    if (!*given) return true;
    bool error = false;
    const float read = parseFloat(getCmdOption(begin, end, name), &error);
    if (error) {
        log_info("%s MUST BE A FLOAT\n", name);
        return false;
    }
    *value = read;
    return true;
}

int readOptions(int argc, char** argv, RunParameters* params, uint32_t cpuFeatures) {
    setDefaults(params);
    params->cpuFeatures = cpuFeatures;
    char** begin = argv;
    char** end = argv + argc;

    // Examined in this fixed order whatever the order on the command line, so
    // the echo of an earlier option can precede a later option's message.
    if (!readWholeOption(begin, end, runsOption, &params->times)) return -1;
    if (!readWholeOption(begin, end, warmupOption, &params->warmup)) return -1;
    if (!readWholeOption(begin, end, radiusOption, &params->gaussRadius)) return -1;
    bool given = false;
    if (!readFloatOption(begin, end, "-gs", &params->gaussSigma, &given)) return -1;
    if (given) log_info("Gauss Sigma = %f\n", double(params->gaussSigma));
    if (!readWholeOption(begin, end, lowThresholdOption, &params->minThreshold)) return -1;
    if (!readWholeOption(begin, end, highThresholdOption, &params->maxThreshold)) return -1;
    if (!readWholeOption(begin, end, bppOption, &params->load_bpp)) return -1;
    params->outputImages = cmdOptionExists(begin, end, "-oe");
    params->benchmark = cmdOptionExists(begin, end, "-be");
    if (cmdOptionExists(begin, end, "-impl") &&
        !readImplementationOption(getCmdOption(begin, end, "-impl"), cpuFeatures, &params->impl)) {
        return -1;
    }
    if (cmdOptionExists(begin, end, "-i")) {
        params->src_path = getCmdOption(begin, end, "-i");
    }
    params->compare = cmdOptionExists(begin, end, "-cmp");
    // A comparison needs a vectorised implementation to set against the scalar one.
    if (params->compare && !implementationSupported(kImplVectorised, cpuFeatures)) {
        log_info("-cmp is not supported on this CPU (needs %s)\n",
                 cpuFeatureList(implementations[kImplVectorised].cpuFeatures).c_str());
        return -1;
    }
    if (params->compare && params->benchmark) {
        fprintf(stderr, "warning: -be and -cmp both given; compare mode is run\n");
    }
    params->json = exportOption(begin, end, "-json");
    params->csv = exportOption(begin, end, "-csv");
    params->svg = exportOption(begin, end, "-svg");
    params->baseline = exportOption(begin, end, "-baseline");
    if (!readFloatOption(begin, end, "-noise", &params->noisePercent, &given)) return -1;
    params->counters = cmdOptionExists(begin, end, "-counters");
    // The result files hold measurements, and a baseline is compared with
    // them: without a measuring mode there would be nothing to write or compare.
    if (!params->benchmark && !params->compare) {
        const struct {
            const char* name;
            bool requested;
        } files[] = {{"-json", params->json.requested}, {"-csv", params->csv.requested},
                     {"-svg", params->svg.requested}, {"-baseline", params->baseline.requested},
                     {"-counters", params->counters}};
        for (const auto& file : files) {
            if (file.requested) {
                log_info("%s NEEDS -be OR -cmp\n", file.name);
                return -1;
            }
        }
    }
    // The threshold is for the verdicts of the baseline table alone.
    if (cmdOptionExists(begin, end, "-noise") && !params->baseline.requested) {
        log_info("-noise NEEDS -baseline\n");
        return -1;
    }
    return 0;
}
