// Preset files imported as kits, from untrusted bytes. A preset that reads must give values that
// a kit file holds exactly.

#include "FuzzSupport.h"
#include "KitFiles.h"
#include "UserFiles.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    zelto::fuzz::startJuce();
    zelto::fuzz::shutDownAtExit ([] {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto read = zelto::parsePresetAsKit (zelto::textFromBytes (data, size));
    if (read.error.isNotEmpty())
        return 0;

    if (read.values.empty() || read.name.isNotEmpty())
        std::abort();
    for (const auto& value : read.values)
        if (value.id.isEmpty() || ! std::isfinite (value.value))
            std::abort();
    // and the kit file written from them reads back the same values, every one of them
    const auto again = zelto::parseKitText (zelto::formatKitText ("Imported kit", read.values));
    if (again.error.isNotEmpty() || again.values != read.values)
        std::abort();
    return 0;
}
