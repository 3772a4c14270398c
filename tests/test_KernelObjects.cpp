// Tests of the kernel units as built objects: which instructions they hold,
// what they export, and that they need nothing from the stages that call them.
#include <ctype.h>
#include <string.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

// The instruction set a kernel object is built for, from its folder: avx2/,
// avx512/, or the top directory for SSE4.1.
enum class Isa { Sse41, Avx2, Avx512 };
Isa isaOf(const std::string& object) {
    if (object.find("/avx512/") != std::string::npos) return Isa::Avx512;
    if (object.find("/avx2/") != std::string::npos) return Isa::Avx2;
    return Isa::Sse41;
}

bool isFusedMultiplyAdd(const std::string& mnemonic) {
    for (const char* prefix : {"vfmadd", "vfmsub", "vfnmadd", "vfnmsub"}) {
        if (mnemonic.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// The bit-manipulation instructions of BMI1 and LZCNT, which no row asks
// for, and of BMI2, which the AVX2 and AVX-512 rows do. TZCNT is not among
// them: it is encoded as BSF with a REP prefix, which runs as BSF (the same
// result for a non-zero operand) on processors without BMI1, and compilers
// emit it for a count of trailing zeros in plain x86-64.
bool isOneOf(const std::string& mnemonic, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (mnemonic == name || (mnemonic.rfind(name, 0) == 0 && mnemonic.size() == strlen(name) + 1)) return true;
    }
    return false;
}
bool isBmi1OrLzcnt(const std::string& mnemonic) {
    return isOneOf(mnemonic, {"andn", "bextr", "blsi", "blsmsk", "blsr", "lzcnt"});
}
bool isBmi2(const std::string& mnemonic) {
    return isOneOf(mnemonic, {"bzhi", "mulx", "pdep", "pext", "rorx", "sarx", "shlx", "shrx"});
}

// Whether an instruction's operands are beyond VEX: a zmm register, a mask
// register, xmm16-31 or ymm16-31, or masking or a broadcast in braces.
bool needsEvex(const std::string& instruction) {
    if (instruction.find("%zmm") != std::string::npos || instruction.find('{') != std::string::npos) return true;
    for (size_t at = instruction.find('%'); at != std::string::npos; at = instruction.find('%', at + 1)) {
        const std::string name = instruction.substr(at + 1, 5);
        if (name[0] == 'k' && name.size() > 1 && name[1] >= '0' && name[1] <= '7') return true;
        if ((name.rfind("xmm", 0) == 0 || name.rfind("ymm", 0) == 0) && name.size() == 5 && isdigit(name[3]) &&
            isdigit(name[4]) && std::stoi(name.substr(3)) >= 16) {
            return true;
        }
    }
    return false;
}

// Each unit holds no instruction above its set, and none uses FMA:
// - AVX and AVX-512 instructions are exactly the VEX- and EVEX-encoded ones,
//   and their mnemonics all start with 'v' (vmulps, vpshufb, vzeroupper),
//   which no legacy instruction a compiler emits does (verr/verw are never
//   generated), so an SSE4.1 unit has no mnemonic starting with 'v';
// - only EVEX reaches zmm registers, the mask registers k0-k7, the registers
//   xmm16-31 and ymm16-31, and writes masking or broadcasts in braces, so an
//   AVX2 unit names none of them;
// - the fused multiply-adds are vfmadd*, vfmsub*, vfnmadd*, vfnmsub*;
// - POPCNT and BMI2 are features of the AVX2 and AVX-512 rows (their units
//   are built with BMI2), not of ASM; no row has BMI1 or LZCNT among its
//   features.
TEST(KernelObjects, HoldNoInstructionAboveTheirSetAndNoFma) {
    if (!toolAvailable("objdump")) GTEST_SKIP() << "objdump not found (install binutils)";
    int counts[3] = {0, 0, 0};
    for (const std::string& object : kernelObjectPaths()) {
        ASSERT_TRUE(fileExists(object)) << object;
        const Isa isa = isaOf(object);
        counts[int(isa)]++;
        const std::string listing = shellOutput("objdump -d --no-show-raw-insn '" + object + "'");
        std::istringstream in(listing);
        int instructions = 0;
        for (std::string line; std::getline(in, line);) {
            // Instruction lines: "  1a4:\tmulps  -0x10(%rcx),%xmm0"
            const size_t tab = line.find(":\t");
            if (tab == std::string::npos || line.compare(0, 2, "  ") != 0) continue;
            const std::string instruction = line.substr(tab + 2);
            std::istringstream fields(instruction);
            std::string mnemonic;
            if (!(fields >> mnemonic)) continue;
            instructions++;
            EXPECT_FALSE(isFusedMultiplyAdd(mnemonic)) << object << ": " << line;
            EXPECT_FALSE(isBmi1OrLzcnt(mnemonic)) << object << ": " << line;
            if (isa == Isa::Sse41) {
                EXPECT_FALSE(isBmi2(mnemonic)) << object << ": " << line;
                EXPECT_NE(mnemonic[0], 'v') << object << ": " << line;
                EXPECT_NE(mnemonic.rfind("popcnt", 0), 0u) << object << ": " << line;
                // REP BSF, as GCC writes a count of trailing zeros: TZCNT where BMI1 exists.
                EXPECT_NE(mnemonic.rfind("tzcnt", 0), 0u) << object << ": " << line;
            }
            if (isa == Isa::Avx2) {
                EXPECT_FALSE(needsEvex(instruction)) << object << ": " << line;
            }
        }
        EXPECT_GT(instructions, 0) << object;
    }
    // Every stage's kernel at every width, the convolution's and the ceiling passes' included.
    EXPECT_EQ(8, counts[int(Isa::Sse41)]) << KERNEL_OBJECTS;
    EXPECT_EQ(counts[int(Isa::Sse41)], counts[int(Isa::Avx2)]) << KERNEL_OBJECTS;
    EXPECT_EQ(counts[int(Isa::Avx2)], counts[int(Isa::Avx512)]) << KERNEL_OBJECTS;
}

// The kernels are the leaves of the program: a kernel object may need the C
// library and the maths library, never a symbol that the stage objects (or
// another kernel) define, so that no stage and kernel object need each other.
TEST(KernelObjects, NeedNothingThatTheStageObjectsDefine) {
    if (!toolAvailable("nm")) GTEST_SKIP() << "nm not found (install binutils)";
    const std::vector<std::string> definedNames =
        symbolNames(shellOutput("nm -g --defined-only '" STAGES_ARCHIVE "' 2>/dev/null"));
    ASSERT_FALSE(definedNames.empty()) << STAGES_ARCHIVE;
    const std::set<std::string> defined(definedNames.begin(), definedNames.end());
    for (const std::string& object : kernelObjectPaths()) {
        ASSERT_TRUE(fileExists(object)) << object;
        for (const std::string& needed : symbolNames(shellOutput("nm -u '" + object + "'"))) {
            EXPECT_EQ(0u, defined.count(needed)) << object << " needs " << needed;
        }
    }
}

// Each kernel unit exports its entry points and nothing else: its set's
// build of the kernels of its module, each named stage, set, kind (with the
// set's word of each vectorised row of the table), and the SSE4.1 Sobel unit
// also the gradient kernel the pipeline does not use. The ceilings' units,
// outside the table, name their SSE4.1 build "sse41" and carry no kind.
// Every kernel object is one of these units, so a unit left out of this list
// fails too.
TEST(KernelObjects, EachUnitExportsOnlyItsEntryPoints) {
    if (!toolAvailable("nm")) GTEST_SKIP() << "nm not found (install binutils)";
    struct Module {
        const char* name;
        std::vector<std::pair<const char*, const char*>> kernels;  // stage and kind of each entry point
        const char* sse41Word = nullptr;                            // the SSE4.1 build's set word, if not "asm"
    };
    const Module modules[] = {
        {"Convokern", {{"convolute", "_1bpp"}}},
        {"GaussBlur", {{"replaceData", "_impl"}}},
        {"Grayscale", {{"applyGrayscale", "_impl"}}},
        {"Hysteresis", {{"applyHysteresis", "_impl"}}},
        {"NonMaxSuppression", {{"applyNonMaxSuppression", "_impl"}}},
        {"Sobel",
         {{"sobel_responses", "_1bpp"}, {"sobel_gradient", "_1bpp"}, {"sobel_gradient_of_responses", "_1bpp"}}},
        {"Threshold", {{"applyThresholdLowHigh", "_impl_1bpp"}}},
        {"Ceilings",
         {{"ceilingCompareSelect", ""}, {"ceilingGradients", ""}, {"ceilingStream", ""}, {"ceilingWeightedSums", ""}},
         "sse41"},
    };
    std::set<std::string> checked;
    for (const TableRow& row : tableRows(RowSet::Vectorised)) {
        for (const Module& module : modules) {
            const std::string unit = kernelUnit(module.name, row.kernels->set);
            const std::string object = kernelObjectPath(unit);
            ASSERT_TRUE(fileExists(object)) << unit << ": " << object;
            const bool sse41 = strcmp(row.kernels->set, "asm") == 0;
            const char* set = sse41 && module.sse41Word != nullptr ? module.sse41Word : row.kernels->set;
            std::set<std::string> want;
            for (const auto& [stage, kind] : module.kernels) want.insert(std::string(stage) + "_" + set + kind);
            if (unit == "Sobel_asm") want.insert("apply_sobel_gradient_calculation_1bpp");
            const std::vector<std::string> names = symbolNames(shellOutput("nm -g --defined-only '" + object + "'"));
            EXPECT_EQ(want, std::set<std::string>(names.begin(), names.end())) << object;
            checked.insert(object);
        }
    }
    const std::vector<std::string> objects = kernelObjectPaths();
    EXPECT_EQ(std::set<std::string>(objects.begin(), objects.end()), checked) << KERNEL_OBJECTS;
}
