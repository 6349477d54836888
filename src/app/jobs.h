#pragma once

#include "shell/jobregistry.h"

// The registry filled with every feature's jobs, for both windows and zelvor-cli.
const JobRegistry& jobRegistry();
