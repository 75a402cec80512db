# The window, the startup and the whole program.
