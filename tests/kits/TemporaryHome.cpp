// The kit tests never touch the real home: before any test runs, HOME and TMPDIR point into a
// fresh folder, which goes again afterwards (ctest already sets a temporary HOME; running the
// binary by hand must be just as safe).

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace
{
class TemporaryHome : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const char* base = std::getenv ("TMPDIR");
        std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/zelto-kit-tests-XXXXXX";
        ASSERT_NE (mkdtemp (pattern.data()), nullptr);
        root_ = pattern;
        const auto home = root_ + "/home", temp = root_ + "/tmp";
        ASSERT_TRUE (juce::File (home).createDirectory().wasOk());
        ASSERT_TRUE (juce::File (temp).createDirectory().wasOk());
        setenv ("HOME", home.c_str(), 1);
        setenv ("TMPDIR", temp.c_str(), 1);
    }

    void TearDown() override
    {
        if (! root_.empty())
            juce::File (root_).deleteRecursively();
    }

private:
    std::string root_;
};

const auto* const temporaryHome = ::testing::AddGlobalTestEnvironment (new TemporaryHome);
} // namespace
