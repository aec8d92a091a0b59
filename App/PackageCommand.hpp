#pragma once
// `orvanta package APP --deb [--out DIR]`: a Debian package of an application bundle. It installs the
// bundle in /usr/share/<identifier>, a launcher /usr/bin/<package> that runs `orvanta run` on it (with
// the per-user data container of `orvanta run`), a desktop entry and the icon the bundle names
// (CFBundleIconFile). dpkg-deb builds it.
//
// Threads: main thread, before any loop runs. Ownership: nothing kept; the staging folder is removed.

#include <string>
#include <string_view>
#include <vector>

namespace orv::app {

extern const char* const kPackageUsage;

// Runs the command on the arguments after "package"; the exit status (0, 1 for a failure, 2 for a usage
// error).
int runPackageCommand(const std::vector<std::string>& args);

// The Debian package name of a bundle identifier: lower case, '_' as '-' ("org.Example.my_app" ->
// "org.example.my-app").
std::string debianPackageName(std::string_view bundleIdentifier);

// Whether `version` can be a Debian upstream version: a digit first, then letters, digits and . + ~ -.
bool isDebianVersion(std::string_view version);

}  // namespace orv::app
