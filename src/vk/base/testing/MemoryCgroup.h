/*
 * Finds where the kernel has the process's memory cgroup mounted, makes a child cgroup there and
 * writes the limit into it. The constructor does all of this: it joins the path from
 * /proc/self/cgroup to a mount point from /proc/self/mountinfo, then make() and put() act on the
 * result. Errors don't throw; they leave a text in failure_ and an empty procs, which is what
 * made() tests. Check made() first, then have each forked child call enter(), and let the children
 * end before the object goes.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vk::testing {

// A memory cgroup made below the process's own for one test, with a limit,
// and removed with it once the processes moved into it have ended. Needs
// root and a cgroup v1 memory hierarchy, or a v2 one that lets the process's
// cgroup delegate the memory controller; where neither can be had it is not
// made, and failure() says why.
class MemoryCgroup
{
public:
    explicit MemoryCgroup(std::uint64_t limitBytes)
    {
        std::ifstream cgroups("/proc/self/cgroup");
        std::string v1Path, v2Path;
        // Each line reads id:controllers:path. "4:memory:/a" gives ",memory," and "/a"; the v2
        // line "0::/a" names no controllers.
        for (std::string line; std::getline(cgroups, line);) {
            const std::size_t first = line.find(':');
            const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
            if (second == std::string::npos)
                continue;
            // The added commas let ",memory," match only a whole controller name, at either end of
            // the list too.
            const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
            if (controllers.find(",memory,") != std::string::npos)
                v1Path = line.substr(second + 1);
            else if (line.compare(0, second + 1, "0::") == 0)
                v2Path = line.substr(second + 1);
        }
        std::string v1Mount, v2Mount;
        std::ifstream mounts("/proc/self/mountinfo");
        for (std::string line; std::getline(mounts, line);) {
            std::istringstream fields(line);
            std::string id, parent, device, root, point, field;
            fields >> id >> parent >> device >> root >> point;
            // The number of optional fields varies; a lone "-" ends them.
            while (fields >> field && field != "-") {
            }
            std::string type, source, options;
            fields >> type >> source >> options;
            // A mount of a subtree has another root, so the cgroup's path could not simply be
            // added to its mount point.
            if (root != "/")
                continue;
            if (type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos)
                v1Mount = point;
            else if (type == "cgroup2")
                v2Mount = point;
        }
        const std::string name = "kelmiro-test-" + std::to_string(::getpid());
        if (!v1Path.empty() && !v1Mount.empty()) {
            // Joined as strings: the cgroup's path starts with "/", and the path operator / would
            // drop the mount point before it.
            if (make(std::filesystem::path(v1Mount + v1Path) / name)
                && put("memory.limit_in_bytes", std::to_string(limitBytes))) {
                procs = "cgroup.procs";
                return;
            }
        } else if (!v2Path.empty() && !v2Mount.empty()) {
            const std::filesystem::path own = v2Mount + v2Path;
            if (!append(own / "cgroup.subtree_control", "+memory")) {
                failure_ = "the cgroup " + own.string() + " delegates no memory controller: " + std::strerror(errno);
                return;
            }
            // Without swap, memory over the limit cannot move there instead of counting against
            // it.
            if (make(own / name) && put("memory.max", std::to_string(limitBytes)) && put("memory.swap.max", "0")) {
                procs = "cgroup.procs";
                return;
            }
        } else {
            failure_ = "the process is in no memory cgroup that is mounted";
        }
        // Reached on failure only; takes away a folder whose limit could not be written, and keeps
        // failure_.
        remove();
    }

    ~MemoryCgroup() { remove(); }
    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;

    bool made() const { return !procs.empty(); }
    const std::string& failure() const { return failure_; }
    const std::filesystem::path& folder() const { return path; }

    // Moves the calling process in, for a forked child.
    bool enter() const { return made() && append(path / procs, std::to_string(::getpid())); }

private:
    bool make(const std::filesystem::path& folder)
    {
        if (::mkdir(folder.c_str(), 0755) != 0) {
            failure_ = "cannot make " + folder.string() + ": " + std::strerror(errno);
            return false;
        }
        // Set only after mkdir succeeds, so remove() never touches a folder that was already
        // there.
        path = folder;
        return true;
    }
    bool put(const char* file, const std::string& value)
    {
        if (append(path / file, value))
            return true;
        failure_ = "cannot write " + (path / file).string() + ": " + std::strerror(errno);
        return false;
    }
    static bool append(const std::filesystem::path& file, const std::string& value)
    {
        std::ofstream out(file, std::ios::app);
        // Flushed here so that the kernel's refusal of the value shows in the stream's state.
        out << value << std::flush;
        return bool(out);
    }
    void remove() noexcept
    {
        // rmdir suffices, as the kernel's own files in a cgroup don't count as content; it fails
        // while processes are still inside.
        if (!path.empty())
            ::rmdir(path.c_str());
        path.clear();
        procs.clear();
    }

    std::filesystem::path path;
    std::string procs;
    std::string failure_;
};

} // namespace vk::testing
