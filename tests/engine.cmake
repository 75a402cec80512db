# The engine's tests run without the window, over doubles of the outside world.
