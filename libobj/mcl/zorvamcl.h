//===- zorvamcl.h - Every public header of libzorvamcl ---------*- C++ -*-===//
//
// One include for the library's classes: strings, collections, maps, files,
// the archive and Transfer of the library's own types, the scalars,
// std::string and std::vector. Each family's header can also be included
// alone, as <mcl/NAME.h>. These headers are left to the programs
// that use them, since each pulls in standard headers that most units do
// not need:
//   <mcl/mcl_carcxfer_assoc.h>    Transfer of std::set, std::map and their
//                                 multi and unordered forms
//   <mcl/mcl_carcxfer_seq.h>      std::array, std::deque, std::list,
//                                 std::forward_list
//   <mcl/mcl_carcxfer_utility.h>  std::pair, std::tuple, std::optional,
//                                 std::variant
//   <mcl/mcl_carcxfer_memory.h>   std::unique_ptr, std::shared_ptr
//   <mcl/mcl_carcxfer_chrono.h>   std::chrono durations and time points
//   <mcl/mcl_carcxfer_scalar.h>   std::complex, std::bitset
//   <mcl/mcl_carctrace.h>         the archive's trace and the round-trip
//                                 check
//   <mcl/mcl_cmap_template.h>     the map template's member bodies, for a
//                                 program's own instance of CTOV_CMap
// A Transfer of a standard type whose header is missing fails to compile
// with one error that names the header.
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
#include <mcl/mcl_carcxfer.h>
#include <mcl/mcl_cmemfile.h>

#endif
