//===- zorvamcl.h - Every public header of libzorvamcl ---------*- C++ -*-===//
//
// One include for the whole library. Each family's header can also be
// included alone, as <mcl/NAME.h>.
//
//===----------------------------------------------------------------------===//
#ifndef ZORVAMCL_MCL_ZORVAMCL_H
#define ZORVAMCL_MCL_ZORVAMCL_H

#include <platform/fxstr.h>
#include <platform/genericlist.h>
#include <platform/imsg.h>
#include <platform/pfm.h>

#include <mcl/exception.h>
#include <mcl/failure.h>
#include <mcl/mcl_cstring.h>
#include <mcl/object.h>
#include <mcl/time.h>
#include <mcl/version.h>
// collections
#include <mcl/mcl_cmap.h>
#include <mcl/mcl_coll.h>
#include <mcl/mcl_cplex.h>
// files and archives
#include <mcl/file.h>
#include <mcl/mcl_carccore.h>
#include <mcl/mcl_carcobj.h>
#include <mcl/mcl_carctrace.h>
#include <mcl/mcl_carcxfer.h>
#include <mcl/mcl_cmemfile.h>

#endif
