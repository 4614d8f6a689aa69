// Where a secret key's password comes from: the first line of a file, or
// the terminal with echo off.  Never from the command line, where other
// users of the machine could read it.
#ifndef CAMWARN_TOOLS_SIGN_PASSWORD_INPUT_H
#define CAMWARN_TOOLS_SIGN_PASSWORD_INPUT_H

#include <string>

#include "sign/minisign.h"

namespace camwarn::sign {

// Reads a password into *out: the first line of password_file when it is not
// empty ("-": standard input), else from the terminal (/dev/tty), asking twice when confirm.
// SignError when there is no terminal, the two differ, or it is empty.
void ReadPassword(const std::string& password_file, const char* prompt, bool confirm, Password* out);

}  // namespace camwarn::sign

#endif
