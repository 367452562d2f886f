public class A { }; class B { void f() { x; } };
