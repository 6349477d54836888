#pragma once

#include <QString>
#include <QStringList>

#include "services/material.h"  // materialFolder, listMaterial: every quick tool uses them
#include "shell/job.h"
#include "shell/jobregistry.h"
