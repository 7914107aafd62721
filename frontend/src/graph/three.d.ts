// three.js ships no types of its own; the 3D part uses it untyped.
declare module 'three';
