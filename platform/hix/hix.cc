// Driver-layer stand-in: see hix_control.h.
