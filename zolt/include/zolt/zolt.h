// The whole host API.
#pragma once

#include "zolt/atom.h"
#include "zolt/console.h"
#include "zolt/containers.h"
#include "zolt/dataview.h"
#include "zolt/dialog.h"
#include "zolt/files.h"
#include "zolt/object.h"
#include "zolt/params.h"
#include "zolt/patcher.h"
#include "zolt/sched.h"
#include "zolt/symbols.h"
#include "zolt/windows.h"
