// The kit tests never touch the real home: before any test runs, HOME and TMPDIR point into a
// fresh folder, which goes again afterwards (ctest already sets a temporary HOME; running the
// binary by hand must be just as safe).

#include "ScratchFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
class TemporaryHome : public ::testing::Environment
{
public:
    void SetUp() override
    {
        root_.emplace ("zelto-kit-tests");
        const auto home = *root_ / "home", temp = *root_ / "tmp";
        ASSERT_TRUE (juce::File (home).createDirectory().wasOk());
        ASSERT_TRUE (juce::File (temp).createDirectory().wasOk());
        setenv ("HOME", home.c_str(), 1);
        setenv ("TMPDIR", temp.c_str(), 1);
    }

    void TearDown() override { root_.reset(); }

private:
    std::optional<zelto::test::ScratchFolder> root_;
};

const auto* const temporaryHome = ::testing::AddGlobalTestEnvironment (new TemporaryHome);
} // namespace
