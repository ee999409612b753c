#pragma once

#include <string>

// Moves a file or folder (with everything below it) to the user's Trash, as
// freedesktop.org desktops keep it: the home Trash
// ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash) for a path on the
// same file system, else the Trash at the top of the path's own file system
// ($topdir/.Trash/$uid when the administrator made it, else $topdir/.Trash-$uid).
// Each entry goes to files/ with its .trashinfo in info/. 0 on success; else 1
// with the reason in `error`, nothing moved.
int move_to_trash(const std::string& path, std::string& error);

// Deletes a file or folder with everything below it (symbolic links are
// removed, never followed). 0 when nothing is left.
int remove_tree(const std::string& path);
