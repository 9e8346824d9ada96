// Kit files from untrusted bytes: read as a kit file. Whatever reads without an error must write
// back to a kit file that reads again, under the same name.

#include "FuzzSupport.h"
#include "KitFiles.h"
#include "UserFiles.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    zelto::fuzz::startJuce();
    zelto::fuzz::shutDownAtExit ([] {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto text = zelto::textFromBytes (data, size);
    const auto read = zelto::parseKitText (text);
    if (read.error.isNotEmpty())
        return 0;

    const auto again = zelto::parseKitText (zelto::formatKitText (read.name, read.values));
    if (again.error.isNotEmpty() || again.name != read.name)
        std::abort();
    return 0;
}
