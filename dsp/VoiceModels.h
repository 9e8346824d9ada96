#pragma once

// The fourteen voice models, by family.

#include "voices/ClickVoice.h"
#include "voices/GuiroVoice.h"
#include "voices/MembraneVoice.h"
#include "voices/MetalNoiseVoice.h"
#include "voices/SnareVoice.h"
#include "voices/SquareVoices.h"
#include "voices/TambourineVoice.h"
