// The precompiled header shared by the test executables is built with this
// translation unit; it defines nothing.
