// drello's memory lines (step 4 of its run), as the tests expect them.
#pragma once

namespace zarn::testing {

// Adjacent literals join into one text, so "Speci" "fication" reads "Specification" with no gap.
// The blanks before some line ends and the bare \n endings, the last line's included, are part of
// the value, so tidying them changes it. sizeof counts the closing NUL, one more than the text's
// length.
inline constexpr char kMemoryMessage[] =
    "ERROR: MEMORY ALLOCATION ERROR.\n"
    "This application requires the use of memory beyond the \n"
    "standard 640k allocated for the standard base Operating System.\n"
    "\n"
    "This application can make use of either Expanded Memory \n"
    "(EMS/LIM Speci" "fication 4.0 or newer) and/or Extended Memory \n"
    "(that has been supplied via the XMS Memory Speci" "fication).\n"
    "\n"
    "XMS memory can be allocated to the system through many commercial\n"
    "Memory Manager Applications or by the use of HIMEM.SYS that \n"
    "is supplied with some Operating Systems. EMS memory can also \n"
    "be supplied to the Operating System by use of a Memory Manager\n"
    "Application, installation of a EMS compatible memory card, or \n"
    "the use of EMM386.EXE as shipped with some Operating Systems.\n";

}  // namespace zarn::testing
