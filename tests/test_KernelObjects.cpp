// Tests of the kernel units as built objects: which instructions they hold,
// and that they need nothing from the stages that call them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

TEST(KernelObjects, ContainNoVexOrEvexEncodedInstruction) {
    // AVX and AVX-512 instructions are exactly the VEX- and EVEX-encoded ones,
    // and their mnemonics all start with 'v' (vmulps, vpshufb, vzeroupper),
    // which no legacy instruction a compiler emits does (verr/verw are never
    // generated); so the mnemonics suffice, without decoding c4/c5/62 bytes.
    if (!toolAvailable("objdump")) GTEST_SKIP() << "objdump not found (install binutils)";
    const std::vector<std::string> objects = kernelObjectPaths();
    ASSERT_EQ(objects.size(), 6u) << KERNEL_OBJECTS;
    for (const std::string& object : objects) {
        ASSERT_TRUE(fileExists(object)) << object;
        const std::string listing = shellOutput("objdump -d --no-show-raw-insn '" + object + "'");
        std::istringstream in(listing);
        int instructions = 0;
        for (std::string line; std::getline(in, line);) {
            // Instruction lines: "  1a4:\tmulps  -0x10(%rcx),%xmm0"
            const size_t tab = line.find(":\t");
            if (tab == std::string::npos || line.compare(0, 2, "  ") != 0) continue;
            std::istringstream fields(line.substr(tab + 2));
            std::string mnemonic;
            if (!(fields >> mnemonic)) continue;
            instructions++;
            EXPECT_NE(mnemonic[0], 'v') << object << ": " << line;
        }
        EXPECT_GT(instructions, 0) << object;
    }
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
