#pragma once

#include <vector>

namespace zelto
{

// A processor whose programs set only some of its parameters (a kit sets the sound and leaves tempo,
// rhythm and mixer switches alone) names those parameters by their index, so that each LV2 preset made
// from a program also carries their port values: a host then shows the values the preset set.
class Lv2ProgramScope
{
public:
    virtual ~Lv2ProgramScope() = default;
    virtual std::vector<int> parametersSetByPrograms() const = 0;
};

} // namespace zelto
